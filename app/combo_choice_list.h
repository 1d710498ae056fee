#pragma once
// The selection cascade's view of one of the window's drop-down lists.

#include <string>

#include "catalogue/selection_cascade.h"

class QComboBox;

namespace quelin {

// Profile names ride on the entries as their item data. Every change made here blocks the list's
// signals, so code never raises a change; the window connects the handlers to `activated`, which
// only a user's pick emits (mouse, keys or wheel), not to `currentIndexChanged`.
// A list made sorted with KeepSorted stays sorted: entries are added through its model.
class ComboChoiceList : public IChoiceList {
 public:
  // The list must outlive this adapter.
  explicit ComboChoiceList(QComboBox& list) : list_(list) {}

  void Clear() override;
  void Add(const std::u16string& text, const std::u16string& profile) override;
  void RemoveAt(int index) override;
  int Count() const override;
  std::u16string TextAt(int index) const override;
  std::u16string ProfileAt(int index) const override;
  void ReleaseProfiles() override;
  int Selected() const override;
  void SelectFromCode(int index) override;
  void SetEnabled(bool enabled) override;

 private:
  QComboBox& list_;
};

}  // namespace quelin
