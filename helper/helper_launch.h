#pragma once
// The checked openvpn start of the privileged helper: the request read against the machine
// settings, the profile and the socket folder opened and checked, the argument vector built.
//
// The profile must be a plain file directly inside the profile folder (a file name, no "..", no
// symbolic link), and that folder may be changed only by root. The management socket must lie in
// a folder of the caller's own that no one else may enter (mode 0700). openvpn binds the socket
// through that folder's open descriptor (/proc/self/fd/3/<name>), so a folder swapped after the
// check cannot make root create the socket elsewhere; and only the caller may connect to it
// (--management-client-user).

#include <sys/types.h>

#include <string>
#include <vector>

#include "helper/helper_settings.h"
#include "helper/unique_fd.h"

namespace quelin {

// The descriptor number through which openvpn reaches the socket folder.
inline constexpr int kSocketFolderFd = 3;

struct OpenVpnLaunch {
  std::string program;
  std::vector<std::string> arguments;  // argv[0] included
  UniqueFd profileFolder;              // openvpn's working folder
  UniqueFd socketFolder;               // kept open in openvpn as kSocketFolderFd
};

// true with launch filled; false with refusal set, and nothing started.
bool PrepareOpenVpnLaunch(const std::vector<std::string>& arguments, const HelperPlaces& places,
                          uid_t caller, OpenVpnLaunch& launch, std::string& refusal);

}  // namespace quelin
