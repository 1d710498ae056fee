#pragma once
// The privileged helper's run of openvpn: it starts the checked launch and stays beside it until
// openvpn ends, so that the tunnel never outlives its caller.
//
// openvpn inherits the helper's standard streams (the caller's pipes), so its output reaches the
// caller as if the caller had started it. When the caller ends (its pidfd becomes readable) or the
// helper is asked to end (SIGTERM, SIGINT, SIGHUP), openvpn gets SIGTERM, its graceful exit, and
// SIGKILL if it has not ended after a bound. openvpn runs with a fixed PATH and no other
// environment, in the profile folder.

#include <chrono>
#include <ostream>

#include "helper/helper_launch.h"
#include "helper/unique_fd.h"

namespace quelin {

// How long openvpn may take to end after SIGTERM before it is killed.
inline constexpr std::chrono::seconds kOpenVpnEndBound{10};

// A pidfd for the process, or an invalid one when it has gone.
UniqueFd OpenProcessFd(pid_t pid);

// Starts openvpn and waits for its end. The helper's exit code: openvpn's own, 128 + the signal
// that ended it, or 1 when it could not be started (the reason written to messages).
int RunOpenVpnForCaller(OpenVpnLaunch& launch, const UniqueFd& caller, std::ostream& messages);

}  // namespace quelin
