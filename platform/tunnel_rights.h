#pragma once
// Who may bring a tunnel up: openvpn needs CAP_NET_ADMIN. The client either has it to hand on to
// the openvpn it starts, or runs openvpn through the privileged helper (pkexec and the polkit
// action of the installed package).

#include <string>

namespace quelin {

// The polkit action under which pkexec runs the helper, and where polkit reads its definition.
inline constexpr const char* kPolkitAction = "org.quelin.openvpn";
inline constexpr const char* kPolkitActionFile =
    "/usr/share/polkit-1/actions/org.quelin.openvpn.policy";
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";

// Whether an openvpn started by this process receives CAP_NET_ADMIN: root holding it (effective
// and in the bounding set), or any user holding it in the ambient set. CAP_NET_ADMIN in the
// effective set alone is not inherited across exec.
bool CanStartTunnelDirectly();

// Whether the helper can be run through pkexec: the helper is an executable file owned by root
// and not writable by others, the polkit action is installed, and pkexec is setuid root.
bool PrivilegedHelperInstalled(const std::string& helper, const std::string& actionFile,
                               const std::string& pkexec);

}  // namespace quelin
