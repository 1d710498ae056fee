#pragma once
// Whether this user can bring a tunnel up.

namespace quelin {

// True when openvpn started by the client receives CAP_NET_ADMIN (root, or the capability in the
// ambient set), or when the privileged helper and its polkit action are installed, so that pkexec
// can start openvpn for the user. False otherwise, including when the check cannot be made. Logs
// and shows nothing.
bool IsAdministrator();

}  // namespace quelin
