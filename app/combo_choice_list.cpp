/*
 * Implements the choice list over a QComboBox held by reference, keeping profile names as item
 * data. Every change except SetEnabled holds a QSignalBlocker while it runs, so changes made from
 * code never emit the list's signals.
 */
#include "app/combo_choice_list.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>

namespace quelin {

void ComboChoiceList::Clear() {
  const QSignalBlocker quiet(list_);
  list_.clear();
}

void ComboChoiceList::Add(const std::u16string& text, const std::u16string& profile) {
  const QSignalBlocker quiet(list_);
  // An invalid item data means "carries nothing", as after ReleaseProfiles.
  const QVariant carried =
      profile.empty() ? QVariant() : QVariant(QString::fromStdU16String(profile));
  list_.addItem(QString::fromStdU16String(text), carried);
}

void ComboChoiceList::RemoveAt(int index) {
  const QSignalBlocker quiet(list_);
  list_.removeItem(index);
}

int ComboChoiceList::Count() const {
  return list_.count();
}

std::u16string ComboChoiceList::TextAt(int index) const {
  return list_.itemText(index).toStdU16String();
}

// An entry without data holds an invalid QVariant, whose string is empty. ProfileAt therefore
// returns an empty string both for entries added without a profile and after ReleaseProfiles.
std::u16string ComboChoiceList::ProfileAt(int index) const {
  return list_.itemData(index).toString().toStdU16String();
}

void ComboChoiceList::ReleaseProfiles() {
  const QSignalBlocker quiet(list_);
  for (int index = 0; index < list_.count(); ++index)
    list_.setItemData(index, QVariant());
}

int ComboChoiceList::Selected() const {
  return list_.currentIndex();
}

void ComboChoiceList::SelectFromCode(int index) {
  const QSignalBlocker quiet(list_);
  list_.setCurrentIndex(index);
}

void ComboChoiceList::SetEnabled(bool enabled) {
  list_.setEnabled(enabled);
}

}  // namespace quelin
