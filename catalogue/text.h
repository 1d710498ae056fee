#pragma once
// Text conversions the catalogue needs: the locale's 8-bit charset, UTF-8 for the platform
// interfaces, and the locale's upper-casing used to match names regardless of letter case.

#include <string>
#include <string_view>

namespace quelin {

// Bytes in the system locale's 8-bit charset; undecodable bytes become U+FFFD.
std::u16string DecodeLocal8Bit(std::string_view bytes);

std::u16string FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// Upper-cased, or lower-cased, by the system locale's rules.
std::u16string LocaleUpper(std::u16string_view text);
std::u16string LocaleLower(std::u16string_view text);
// Equal after both sides are upper-cased by the system locale's rules.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace quelin
