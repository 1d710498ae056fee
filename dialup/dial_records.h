#pragma once
// What a dial writes to the dial-up service: the device it uses, the phonebook entry "Quelin"
// with its fixed properties, the L2TP pre-shared key and the dial parameters.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ras.h"

namespace quelin {

inline constexpr std::u16string_view kDialUpEntryName = u"Quelin";

// The dial-up protocols; StartDial is only asked for one of them (exact, case-sensitive).
inline constexpr std::u16string_view kPptp = u"PPTP";
inline constexpr std::u16string_view kL2tp = u"L2TP";
inline constexpr std::u16string_view kSstp = u"SSTP";

// The first device whose type, lower-cased by the locale, contains "vpn" and whose name,
// upper-cased by the locale, contains `protocol` as given; none when no device serves it.
std::optional<RasDevice> ChooseDevice(const std::vector<RasDevice>& devices,
                                      std::u16string_view protocol);

// What the user or the machine gave that does not fit its record field, as the message to show
// ("The user name is longer than 256 characters."); empty when everything fits. Such a text is
// refused: a cut password or address would dial something the user never typed.
std::string TooLongForTheRecords(std::u16string_view protocol, std::u16string_view address,
                                 std::u16string_view userName, std::u16string_view password,
                                 std::u16string_view presharedKey);

// The records, for texts that fit (see TooLongForTheRecords).
RasEntry MakeEntry(std::u16string_view protocol, const RasDevice& device,
                   std::u16string_view address);
RasCredentials MakePresharedKey(std::u16string_view presharedKey);
RasDialParams MakeDialParams(std::u16string_view userName, std::u16string_view password);

}  // namespace quelin
