/*
 * Checks the caller's arguments in one pass against the three allowed options, stopping at the
 * first one that is not allowed, then requires both --config and --management.
 */
#include "helper/helper_request.h"

#include <cstddef>

namespace quelin {

bool ParseHelperRequest(const std::vector<std::string>& arguments, HelperRequest& request,
                        std::string& refusal) {
  // Reset first, so a refused call never leaves values of an earlier one in request.
  request = HelperRequest{};
  bool haveConfig = false;
  bool haveManagement = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--config" && hasValue && !haveConfig) {
      request.profileName = arguments[++i];
      haveConfig = true;
    } else if (argument == "--management" && i + 2 < arguments.size() && !haveManagement) {
      if (arguments[i + 2] != "unix") {
        refusal =
            "Refused: the management interface must be a Unix socket (--management <socket> "
            "unix).";
        return false;
      }
      request.socketPath = arguments[i + 1];
      haveManagement = true;
      i += 2;
    } else if (argument == "--management-query-passwords") {
      request.queryPasswords = true;
    } else if (argument == "--config" || argument == "--management") {
      refusal = "Refused: " + argument + " is given twice or without its value.";
      return false;
    } else if (i == 0 && argument.rfind("--", 0) != 0) {
      refusal =
          "Refused: the openvpn program is not named by the caller; the helper runs the "
          "exe_path of the machine settings.";
      return false;
    } else if (argument.rfind("--", 0) == 0) {
      refusal = "Refused: option " + argument +
                " is not allowed; only --config, --management <socket> unix and "
                "--management-query-passwords are passed to openvpn.";
      return false;
    } else {
      refusal = "Refused: unexpected argument \"" + argument + "\".";
      return false;
    }
  }
  if (!haveConfig) {
    refusal = "Refused: no profile named (--config <profile>).";
    return false;
  }
  if (!haveManagement) {
    refusal = "Refused: no management socket named (--management <socket> unix).";
    return false;
  }
  return true;
}

}  // namespace quelin
