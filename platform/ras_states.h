#pragma once
// Names of the dial-up service's connection states (RASCONNSTATE) as the service documents them,
// without their prefix: 0 "OpenPort" ... 0x2000 "Connected", 0x2001 "Disconnected".

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelin {

// Empty for a number the service does not define.
std::u16string_view RasStateName(std::uint32_t state);

// Exact, case-sensitive match.
std::optional<std::uint32_t> RasStateByName(std::u16string_view name);

}  // namespace quelin
