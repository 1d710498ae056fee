#pragma once
// Whether the process may set up a tunnel itself.

namespace quelin {

// True for an effective user id of 0 or CAP_NET_ADMIN in the calling thread's effective
// capability set; false otherwise, including when the check cannot be made. Logs and shows
// nothing.
bool IsAdministrator();

}  // namespace quelin
