#pragma once
// Text from outside (a server's status line, a server list's fields) on its way into one log
// line: control characters in it are spelled out as \xNN, since a line end would start a forged
// line.

#include <string>
#include <string_view>
#include <type_traits>

namespace quelin {

// In UTF-16 text the C1 controls (U+0080 to U+009F) are spelled out too; in bytes those values are
// parts of UTF-8 characters and stay as they are.
template <class Char>
std::basic_string<Char> SpelledOutControls(std::basic_string_view<Char> text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::basic_string<Char> spelled;
  for (const Char c : text) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    const bool control =
        unit < 0x20 || unit == 0x7F || (sizeof(Char) > 1 && unit >= 0x80 && unit <= 0x9F);
    if (!control) {
      spelled += c;
      continue;
    }
    for (const char piece : {'\\', 'x', kHex[unit >> 4], kHex[unit & 0xF]})
      spelled += static_cast<Char>(piece);
  }
  return spelled;
}

}  // namespace quelin
