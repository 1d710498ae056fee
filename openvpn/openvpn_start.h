#pragma once
// How a run of openvpn is started. openvpn needs CAP_NET_ADMIN: a client that can hand it on
// (root, or the capability in the ambient set) starts exe_path itself; an ordinary user's client
// starts it through pkexec and the privileged helper, which takes the program and the profile
// folder from the machine settings and passes on only the options the engine uses. openvpn's
// output then comes back through the helper, and the credentials still travel over the
// management socket in the client's own private folder.
//
// A run through the helper is stopped over the management interface ("signal SIGTERM"): openvpn
// and the helper run as root and cannot be signalled by the user. When the client ends, the
// helper ends openvpn itself.

#include <chrono>
#include <string>
#include <vector>

namespace quelin {

struct OpenVpnStart {
  std::string program;
  std::vector<std::string> arguments;  // argv[0] included
  bool throughHelper = false;
};

// pkexec may wait for the user to authenticate before the helper starts openvpn, so a run through
// the helper gives openvpn this long to open its management socket.
inline constexpr std::chrono::seconds kHelperConnectBound{120};

// openvpnArguments is openvpn's own argument vector ("openvpn" first). Through the helper when
// this process cannot start a tunnel itself and the helper is installed; otherwise directly, with
// directOptions added (the tunnel's name-server options, which the helper decides on its side).
OpenVpnStart ChooseOpenVpnStart(const std::string& exePath,
                                const std::vector<std::string>& openvpnArguments,
                                const std::vector<std::string>& directOptions);

// The start as one line for the log and messages.
std::string OpenVpnStartText(const OpenVpnStart& start);

// For the end of a run through the helper, with the exit code of the process the client started:
// pkexec's refusal (126 cancelled, 127 not authorised) shows engine message 1260, the helper's
// refusal (2) message 1261; any other code is openvpn's own and says nothing here. true when a
// message was shown.
bool ReportHelperExit(int exitCode);

}  // namespace quelin
