#pragma once
// How NetworkManager's account of a VPN activation reads as a dial of the dial-up service: its
// VPN states become the service's dial states, its failure reasons the service's error codes,
// each with the text the service gives for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ras_scenario.h"

namespace quelin {

// NMVpnConnectionState.
enum class NmVpnState : std::uint32_t {
  Unknown = 0,
  Prepare = 1,
  NeedAuth = 2,
  Connect = 3,
  IpConfigGet = 4,
  Activated = 5,
  Failed = 6,
  Disconnected = 7,
};

// Error codes this service reports beyond those of ras.h.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kRasPortDisconnected = 628;
inline constexpr std::uint32_t kRasUserDisconnection = 631;
inline constexpr std::uint32_t kRasAuthenticationFailure = 691;
inline constexpr std::uint32_t kRasInteractiveMode = 703;
inline constexpr std::uint32_t kRasServiceNotRunning = 711;
inline constexpr std::uint32_t kRasPppTimeout = 718;
inline constexpr std::uint32_t kRasVpnFailed = 800;

// The service's error for NetworkManager's reason (NMVpnConnectionStateReason) that ended an
// activation before it was up.
std::uint32_t NmFailureError(std::uint32_t reason);

// The text of an error code this service reports; empty for a code it does not report.
std::u16string_view NmErrorText(std::uint32_t error);

// One dial's states as they come from NetworkManager, turned into the steps to report. States
// NetworkManager skips (it never signals PREPARE) are reported on the way, so a dial reports
// OpenPort, PortOpened, ConnectDevice, DeviceConnected, AllDevicesConnected, Authenticate,
// Authenticated, Projected and Connected in this order, or stops at the first error.
class NmDialProgress {
 public:
  // NetworkManager took the activation request.
  std::vector<RasDialStep> Accepted();
  // NetworkManager reports the VPN in `state` for `reason`.
  std::vector<RasDialStep> Reached(NmVpnState state, std::uint32_t reason);
  // The activation ended without a VPN state: NetworkManager refused it or left the bus.
  std::vector<RasDialStep> Ended(std::uint32_t error);

  // Connected or failed: nothing more is reported.
  bool Finished() const { return finished_; }
  // The last state reported (OpenPort before any).
  std::uint32_t State() const { return state_; }

 private:
  std::vector<RasDialStep> Fail(std::uint32_t error);

  int reached_ = -1;  // index of the last NetworkManager state whose steps were reported
  std::uint32_t state_ = 0;
  bool finished_ = false;
};

}  // namespace quelin
