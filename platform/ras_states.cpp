/*
 * Translates dial-up connection state numbers to their names and back, using one fixed table of 31
 * number and name pairs. Both lookups scan the table from its start and stop at the first match.
 * Neither lookup changes any state, so they can be called from any thread.
 */
#include "platform/ras_states.h"

#include <array>
#include <utility>

namespace quelin {
namespace {

using namespace std::string_view_literals;

// The numbers come in three groups, 0 to 23, 0x1000 to 0x1004 and 0x2000 to 0x2001, so they cannot
// be used as an array index and each lookup scans the whole table.
constexpr std::array<std::pair<std::uint32_t, std::u16string_view>, 31> kStates{{
    {0, u"OpenPort"sv},
    {1, u"PortOpened"sv},
    {2, u"ConnectDevice"sv},
    {3, u"DeviceConnected"sv},
    {4, u"AllDevicesConnected"sv},
    {5, u"Authenticate"sv},
    {6, u"AuthNotify"sv},
    {7, u"AuthRetry"sv},
    {8, u"AuthCallback"sv},
    {9, u"AuthChangePassword"sv},
    {10, u"AuthProject"sv},
    {11, u"AuthLinkSpeed"sv},
    {12, u"AuthAck"sv},
    {13, u"ReAuthenticate"sv},
    {14, u"Authenticated"sv},
    {15, u"PrepareForCallback"sv},
    {16, u"WaitForModemReset"sv},
    {17, u"WaitForCallback"sv},
    {18, u"Projected"sv},
    {19, u"StartAuthentication"sv},
    {20, u"CallbackComplete"sv},
    {21, u"LogonNetwork"sv},
    {22, u"SubEntryConnected"sv},
    {23, u"SubEntryDisconnected"sv},
    {0x1000, u"Interactive"sv},
    {0x1001, u"RetryAuthentication"sv},
    {0x1002, u"CallbackSetByCaller"sv},
    {0x1003, u"PasswordExpired"sv},
    {0x1004, u"InvokeEapUI"sv},
    {0x2000, u"Connected"sv},
    {0x2001, u"Disconnected"sv},
}};

}  // namespace

std::u16string_view RasStateName(std::uint32_t state) {
  for (const auto& [number, name] : kStates) {
    if (number == state)
      return name;
  }
  // An empty view means the number is missing from the table, for example 24 or 0x1005.
  return {};
}

std::optional<std::uint32_t> RasStateByName(std::u16string_view name) {
  for (const auto& [number, known] : kStates) {
    if (known == name)
      return number;
  }
  return std::nullopt;
}

}  // namespace quelin
