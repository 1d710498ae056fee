/*
 * Chooses how openvpn is launched, either directly with the name-server options added or through
 * pkexec and the privileged helper; after a helper run it maps exit codes to engine messages, and
 * it renders a start as one log line.
 */
#include "openvpn/openvpn_start.h"

#include "openvpn/engine_messages.h"
#include "platform/paths.h"
#include "platform/tunnel_rights.h"

namespace quelin {
namespace {

// pkexec's exit codes when it does not run the program, and the helper's for a refusal.
constexpr int kPkexecCancelled = 126;
constexpr int kPkexecNotAuthorised = 127;
constexpr int kHelperRefused = 2;

}  // namespace

OpenVpnStart ChooseOpenVpnStart(const std::string& exePath,
                                const std::vector<std::string>& openvpnArguments,
                                const std::vector<std::string>& directOptions) {
  const std::string helper = PrivilegedHelperPath();
  // A client that can start the tunnel itself, or that has no installed helper, starts openvpn
  // directly.
  if (CanStartTunnelDirectly() ||
      !PrivilegedHelperInstalled(helper, kPolkitActionFile, kPkexecPath)) {
    OpenVpnStart start{exePath, openvpnArguments, false};
    start.arguments.insert(start.arguments.end(), directOptions.begin(), directOptions.end());
    return start;
  }
  OpenVpnStart start{kPkexecPath, {"pkexec", helper}, true};
  // Skipping openvpnArguments[0] drops "openvpn", so {"openvpn","--config","x"} becomes {"pkexec",
  // helper, "--config","x"}; openvpnArguments must not be empty.
  start.arguments.insert(start.arguments.end(), openvpnArguments.begin() + 1,
                         openvpnArguments.end());
  return start;
}

bool ReportHelperExit(int exitCode) {
  if (exitCode == kPkexecCancelled || exitCode == kPkexecNotAuthorised) {
    ShowEngineMessage(1260);
    return true;
  }
  if (exitCode == kHelperRefused) {
    ShowEngineMessage(1261);
    return true;
  }
  return false;
}

std::string OpenVpnStartText(const OpenVpnStart& start) {
  std::string text;
  // Arguments are joined with single spaces and no quoting: {"a","b"} gives "a b".
  for (const std::string& argument : start.arguments)
    text += (text.empty() ? "" : " ") + argument;
  return text;
}

}  // namespace quelin
