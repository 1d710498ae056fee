#pragma once
// A drop-down list that keeps its entries in alphabetical order whoever adds them, as a sorted
// list box does: an entry added or renamed moves to its place at once.

class QComboBox;

namespace quelin {

// The list must use its built-in item model (the default).
void KeepSorted(QComboBox& list);

}  // namespace quelin
