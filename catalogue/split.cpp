#include "catalogue/split.h"

namespace quelin {

std::shared_ptr<Fields> Split(std::u16string_view text, char16_t separator) {
  auto fields = std::make_shared<Fields>();
  std::u16string field;
  char16_t previous = 0;
  for (const char16_t c : text) {
    if (c == separator && previous == u'\\' && separator != u'\\') {
      // The backslash just collected is the one before this separator.
      field.back() = separator;
    } else if (c == separator) {
      fields->push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
    previous = c;
  }
  fields->push_back(std::move(field));
  return fields;
}

}  // namespace quelin
