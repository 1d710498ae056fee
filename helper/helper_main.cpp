/*
 * Joins the two helper stages. A refused request writes one prefixed line and returns
 * kHelperRefused without starting anything; otherwise openvpn runs and its exit code is returned.
 */
#include "helper/helper_main.h"

#include "helper/helper_launch.h"
#include "helper/helper_run.h"

namespace quelin {

int RunHelper(const std::vector<std::string>& arguments, const HelperPlaces& places, uid_t caller,
              const UniqueFd& callerProcess, std::ostream& messages) {
  OpenVpnLaunch launch;
  std::string refusal;
  if (!PrepareOpenVpnLaunch(arguments, places, caller, launch, refusal)) {
    messages << "quelin-openvpn-helper: " << refusal << std::endl;
    return kHelperRefused;
  }
  return RunOpenVpnForCaller(launch, callerProcess, messages);
}

}  // namespace quelin
