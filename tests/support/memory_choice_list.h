#pragma once
// A drop-down list in memory for the selection cascade's tests. A sorted one keeps its entries in
// alphabetical order regardless of letter case, like the window's port list; the selection follows
// its entry when others are inserted or removed before it.

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/selection_cascade.h"
#include "catalogue/text.h"

namespace quelin::testing {

class MemoryChoiceList : public IChoiceList {
 public:
  struct Entry {
    std::u16string text;
    std::u16string profile;
  };

  enum class Order { kAsAdded, kSorted };
  explicit MemoryChoiceList(Order order = Order::kAsAdded) : order_(order) {}

  void Clear() override {
    entries_.clear();
    selected_ = kNoEntry;
  }
  void Add(const std::u16string& text, const std::u16string& profile) override {
    auto place = entries_.end();
    if (order_ == Order::kSorted) {
      const std::u16string key = LocaleUpper(text);
      place = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return key < LocaleUpper(entry.text); });
    }
    const int index = static_cast<int>(place - entries_.begin());
    entries_.insert(place, Entry{text, profile});
    if (selected_ != kNoEntry && index <= selected_)
      ++selected_;
  }
  void RemoveAt(int index) override {
    entries_.erase(entries_.begin() + index);
    if (selected_ == index)
      selected_ = kNoEntry;
    else if (selected_ > index)
      --selected_;
  }
  int Count() const override { return static_cast<int>(entries_.size()); }
  std::u16string TextAt(int index) const override { return entries_.at(index).text; }
  std::u16string ProfileAt(int index) const override { return entries_.at(index).profile; }
  void ReleaseProfiles() override {
    for (Entry& entry : entries_)
      entry.profile.clear();
  }
  int Selected() const override { return selected_; }
  void SelectFromCode(int index) override { selected_ = index; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }

  // What a user would do: pick an entry by its text (the window then runs the list's handler).
  void Pick(const std::u16string& text) { selected_ = FindExact(text); }

  bool enabled() const { return enabled_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> texts;
    for (const Entry& entry : entries_)
      texts.push_back(entry.text);
    return texts;
  }
  // The selected entry's text, empty when nothing is selected.
  std::u16string selectedText() const { return selected_ == kNoEntry ? u"" : TextAt(selected_); }

 private:
  Order order_;
  std::vector<Entry> entries_;
  int selected_ = kNoEntry;
  bool enabled_ = true;
};

}  // namespace quelin::testing
