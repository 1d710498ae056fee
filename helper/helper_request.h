#pragma once
// What a caller may ask of the privileged helper: the arguments the engine gives openvpn, and
// nothing else. The helper runs as root, so every other option (scripts, plugins, files to write,
// another program) is refused rather than passed on.
//
// Accepted, in any order:
//   --config <profile>                  a file name in the profile folder of the machine settings
//   --management <socket> unix          the caller's private management socket
//   --management-query-passwords        credentials are asked for over that socket
// --config and --management are required: without the management socket the caller could not
// stop a tunnel that runs as root.

#include <string>
#include <vector>

namespace quelin {

struct HelperRequest {
  std::string profileName;
  std::string socketPath;
  bool queryPasswords = false;
};

// true with request filled; false with refusal set to a sentence for the caller.
bool ParseHelperRequest(const std::vector<std::string>& arguments, HelperRequest& request,
                        std::string& refusal);

}  // namespace quelin
