/*
 * Translates NetworkManager's account of a VPN activation into the dial-up service's sequence of
 * dial steps and error codes. NmDialProgress keeps how many of NetworkManager's states have had
 * their steps reported, the last dial state reported, and whether the dial is over. Accepted opens
 * the sequence with OpenPort; Reached fills in every step up to the newly reached state, while
 * Failed or Disconnected, like Ended, close it with one step carrying an error from NmFailureError
 * or from the caller. Once finished, every call returns nothing.
 */
#include "platform/nm_dial_progress.h"

#include <array>

#include "platform/ras_states.h"

namespace quelin {
namespace {

// NMVpnConnectionStateReason.
enum : std::uint32_t {
  kReasonUnknown = 0,
  kReasonNone = 1,
  kReasonUserDisconnected = 2,
  kReasonDeviceDisconnected = 3,
  kReasonServiceStopped = 4,
  kReasonIpConfigInvalid = 5,
  kReasonConnectTimeout = 6,
  kReasonServiceStartTimeout = 7,
  kReasonServiceStartFailed = 8,
  kReasonNoSecrets = 9,
  kReasonLoginFailed = 10,
  kReasonConnectionRemoved = 11,
};

std::uint32_t Named(std::u16string_view name) {
  return RasStateByName(name).value();
}

// The dial states reported on reaching NetworkManager's states 1 (PREPARE) to 5 (ACTIVATED).
// PREPARE: NetworkManager prepares the plugin; NEED_AUTH: it gathers the secrets; CONNECT: the
// plugin builds the tunnel and logs in; IP_CONFIG_GET: logged in, addresses being set;
// ACTIVATED: up.
const std::array<std::vector<std::uint32_t>, 5>& StatesOnReaching() {
  // Row i holds the steps for reaching NetworkManager state i + 1. Built once on first use; for
  // example, reaching NEED_AUTH (2) from the start emits rows 0 and 1: PortOpened, then
  // ConnectDevice.
  static const std::array<std::vector<std::uint32_t>, 5> table{{
      {Named(u"PortOpened")},
      {Named(u"ConnectDevice")},
      {Named(u"DeviceConnected"), Named(u"AllDevicesConnected"), Named(u"Authenticate")},
      {Named(u"Authenticated")},
      {Named(u"Projected"), kRasConnected},
  }};
  return table;
}

struct ErrorText {
  std::uint32_t error;
  std::u16string_view text;
};

// Searched linearly by NmErrorText; the array size must match the number of entries.
constexpr std::array<ErrorText, 13> kErrorTexts{{
    {kErrorAccessDenied,
     u"NetworkManager refused: this user may not change or use the VPN connection."},
    {kErrorInvalidParameter, u"NetworkManager refused the request as invalid."},
    {kRasCannotFindEntry, u"NetworkManager has no VPN connection by this name."},
    {kRasPortDisconnected,
     u"The connection was closed before it was complete: the network it runs over or the VPN "
     u"plugin went away."},
    {kRasUserDisconnection, u"The connection was closed by a user."},
    {kRasAuthenticationFailure,
     u"The remote connection was denied because the user name and password combination you "
     u"provided is not recognized, or the selected authentication protocol is not permitted on "
     u"the remote access server."},
    {kRasInteractiveMode, u"NetworkManager could not get the password for the connection."},
    {kRasServiceNotRunning, u"NetworkManager is not running or stopped during the dial."},
    {kRasPppTimeout,
     u"The connection was terminated because the remote computer did not respond in a timely "
     u"manner."},
    {kRasProtocolNotConfigured, u"The tunnel came up without a usable IPv4 configuration."},
    {kRasVpnFailed,
     u"The remote connection was not made because the attempted VPN tunnels failed. The VPN "
     u"server might be unreachable."},
    {kErrorServiceDoesNotExist,
     u"NetworkManager's VPN plugin for this connection is not installed or could not be "
     u"started."},
    {kErrorInvalidHandle, u"The connection does not exist."},
}};

}  // namespace

// Each reason maps to one error: for example reason 10 (login failed) gives 691 and reason 6
// (connect timeout) gives 718; reasons 3 and 4 share 628.
std::uint32_t NmFailureError(std::uint32_t reason) {
  switch (reason) {
    case kReasonUserDisconnected:
      return kRasUserDisconnection;
    case kReasonDeviceDisconnected:
    case kReasonServiceStopped:
      return kRasPortDisconnected;
    case kReasonIpConfigInvalid:
      return kRasProtocolNotConfigured;
    case kReasonConnectTimeout:
      return kRasPppTimeout;
    case kReasonServiceStartTimeout:
    case kReasonServiceStartFailed:
      return kErrorServiceDoesNotExist;
    case kReasonNoSecrets:
      return kRasInteractiveMode;
    case kReasonLoginFailed:
      return kRasAuthenticationFailure;
    case kReasonConnectionRemoved:
      return kRasCannotFindEntry;
    case kReasonUnknown:
    case kReasonNone:
    default:
      // The plugin gave up without saying why: the real pptp plugin's way when the server
      // cannot be reached.
      return kRasVpnFailed;
  }
}

std::u16string_view NmErrorText(std::uint32_t error) {
  for (const ErrorText& known : kErrorTexts) {
    if (known.error == error)
      return known.text;
  }
  // An empty view tells the caller the code is not one this service reports.
  return {};
}

std::vector<RasDialStep> NmDialProgress::Accepted() {
  // Only the first call reports anything, so Reached can call it to cover an acceptance that was
  // never signalled.
  if (finished_ || reached_ >= 0)
    return {};
  // reached_ counts the table rows already reported; 0 means none yet.
  reached_ = 0;
  state_ = Named(u"OpenPort");
  return {{state_, 0}};
}

std::vector<RasDialStep> NmDialProgress::Reached(NmVpnState state, std::uint32_t reason) {
  if (finished_)
    return {};
  // A failure ends the dial at any point, even before Accepted.
  if (state == NmVpnState::Failed || state == NmVpnState::Disconnected)
    return Fail(NmFailureError(reason));
  const int target = static_cast<int>(state);
  // Unknown (0) and any value outside PREPARE to ACTIVATED are ignored.
  if (target < 1 || target > static_cast<int>(StatesOnReaching().size()))
    return {};
  // Starts with OpenPort when Accepted had not been reported.
  std::vector<RasDialStep> steps = Accepted();
  // A state reached again (NetworkManager asking for secrets anew) reports nothing twice.
  for (; reached_ < target; ++reached_) {
    for (const std::uint32_t dialState : StatesOnReaching()[reached_]) {
      state_ = dialState;
      steps.push_back({dialState, 0});
    }
  }
  // Only reaching ACTIVATED emits Connected, which finishes the dial.
  finished_ = state_ == kRasConnected;
  return steps;
}

std::vector<RasDialStep> NmDialProgress::Ended(std::uint32_t error) {
  if (finished_)
    return {};
  // An end after the dial has finished is not reported.
  return Fail(error);
}

std::vector<RasDialStep> NmDialProgress::Fail(std::uint32_t error) {
  // Reported with the state the dial had reached, OpenPort when it never started.
  finished_ = true;
  return {{state_, error}};
}

}  // namespace quelin
