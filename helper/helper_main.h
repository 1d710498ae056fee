#pragma once
// The privileged helper from its arguments to its exit code, for the executable and its tests.

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "helper/helper_settings.h"
#include "helper/unique_fd.h"

namespace quelin {

inline constexpr int kHelperRefused = 2;

// Checks the request (helper_launch.h) and runs openvpn for the caller (helper_run.h). A refusal
// is one line on messages, "quelin-openvpn-helper: Refused: ...", and kHelperRefused, with nothing
// started; otherwise openvpn's exit code.
int RunHelper(const std::vector<std::string>& arguments, const HelperPlaces& places, uid_t caller,
              const UniqueFd& callerProcess, std::ostream& messages);

}  // namespace quelin
