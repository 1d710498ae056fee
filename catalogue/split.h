#pragma once
// The field splitter of server-list lines and profile lines.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelin {

using Fields = std::vector<std::u16string>;

// Cuts `text` at every `separator`. A separator right after a backslash belongs to the field: the
// backslash is dropped and the separator kept (a backslash cannot protect another backslash).
// Every other separator ends a field, even an empty one, and the text's end always ends the last
// field, so the empty text gives one empty field. No other character is special. Fields of any
// length are kept whole.
std::shared_ptr<Fields> Split(std::u16string_view text, char16_t separator);

}  // namespace quelin
