/*
 * Turns a caller's argument list into a checked openvpn launch. PrepareOpenVpnLaunch parses the
 * request, reads the machine settings, then opens the profile folder and the socket folder. It
 * keeps both descriptors in the launch, so the run acts on the folders that were checked rather
 * than on their paths. Each step stops at its first failure with one refusal sentence, and the
 * argument vector is built only after all checks pass.
 */
#include "helper/helper_launch.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "helper/helper_request.h"
#include "openvpn/tunnel_dns_hook.h"

namespace quelin {
namespace {

// A bare name in one folder: "a.ovpn" passes, while "", ".", "..", "sub/a.ovpn" and "/etc/a" are
// refused.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The folder is opened and checked before the name. On success it stays open in folder, while the
// profile's own descriptor closes on return, having served only the checks.
bool OpenProfile(const HelperSettings& settings, const std::string& name, uid_t trustedOwner,
                 UniqueFd& folder, std::string& refusal) {
  const std::string& path = settings.profileFolder;
  folder = UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0) {
    refusal =
        "Refused: the profile folder " + path + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  if (!OnlyOwnerMayChange(info, trustedOwner)) {
    refusal = "Refused: the profile folder " + path + " may be changed by others than root.";
    return false;
  }
  if (!IsPlainName(name)) {
    refusal = "Refused: the profile \"" + name +
              "\" is not a file name inside the profile folder " + path + ".";
    return false;
  }
  // O_NONBLOCK: a FIFO put there must not hang the check.
  const UniqueFd file(
      openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which gets its own sentence; any other error
  // is reported with its text.
  if (!file.valid()) {
    if (errno == ELOOP) {
      refusal = "Refused: the profile " + name + " in " + path + " is a symbolic link.";
    } else {
      refusal = "Refused: the profile " + name + " in " + path +
                " cannot be opened: " + std::strerror(errno) + ".";
    }
    return false;
  }
  // Only a regular file passes, so a folder or device under that name is refused.
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    refusal = "Refused: the profile " + name + " in " + path + " is not a plain file.";
    return false;
  }
  return true;
}

bool OpenSocketFolder(const std::string& socketPath, uid_t caller, UniqueFd& folder,
                      std::string& socketName, std::string& refusal) {
  // Splits at the last slash: "/run/q/mgmt" gives folder "/run/q" and name "mgmt", while "/mgmt"
  // leaves the folder empty and is refused below.
  const std::size_t slash = socketPath.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "" : socketPath.substr(0, slash);
  socketName = slash == std::string::npos ? "" : socketPath.substr(slash + 1);
  const std::string why = "Refused: the management socket " + socketPath;
  if (socketPath.front() != '/' || folderPath.empty() || !IsPlainName(socketName) ||
      socketName.size() >= sizeof(sockaddr_un{}.sun_path) - 20) {
    refusal = why + " is not a file name in an absolute folder.";
    return false;
  }
  folder = UniqueFd(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0) {
    refusal = why + " is not in a folder that can be opened: " + std::strerror(errno) + ".";
    return false;
  }
  // (st_mode & 077) == 0 allows no group or other permission bits at all, so 0700 passes and 0710
  // is refused.
  if (info.st_uid != caller || (info.st_mode & 077) != 0) {
    refusal = why + " must lie in a folder of the caller's own that no one else may enter.";
    return false;
  }
  // Anything already at that name is refused, a dangling symbolic link included, since the link
  // itself is examined; so is any stat failure other than ENOENT.
  if (fstatat(folder.get(), socketName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    refusal = why + " already exists.";
    return false;
  }
  return true;
}

}  // namespace

bool PrepareOpenVpnLaunch(const std::vector<std::string>& arguments, const HelperPlaces& places,
                          uid_t caller, OpenVpnLaunch& launch, std::string& refusal) {
  HelperRequest request;
  if (!ParseHelperRequest(arguments, request, refusal))
    return false;
  HelperSettings settings;
  if (!ReadHelperSettings(places, settings, refusal))
    return false;
  if (!OpenProfile(settings, request.profileName, places.trustedOwner, launch.profileFolder,
                   refusal)) {
    return false;
  }
  std::string socketName;
  if (!OpenSocketFolder(request.socketPath, caller, launch.socketFolder, socketName, refusal))
    return false;
  // The name is copied into the argument vector at once, before a later getpwuid call could
  // overwrite the shared result.
  const passwd* user = getpwuid(caller);
  if (!user || !user->pw_name) {
    refusal = "Refused: the caller's user " + std::to_string(caller) + " has no name.";
    return false;
  }

  launch.program = settings.openVpnProgram;
  // --config stays a bare name, which openvpn resolves in the working folder the child sets from
  // profileFolder. The management path goes through descriptor kSocketFolderFd, where the child
  // places the socket folder.
  launch.arguments = {"openvpn",
                      "--config",
                      request.profileName,
                      "--management",
                      "/proc/self/fd/" + std::to_string(kSocketFolderFd) + "/" + socketName,
                      "unix",
                      "--management-client-user",
                      user->pw_name};
  if (request.queryPasswords)
    launch.arguments.emplace_back("--management-query-passwords");
  // The tunnel's name servers: decided here, on the root side, never taken from the caller.
  const TunnelDnsOptions dns =
      TunnelDnsOpenVpnOptions(settings.profileFolder + "/" + request.profileName);
  launch.arguments.insert(launch.arguments.end(), dns.arguments.begin(), dns.arguments.end());
  return true;
}

}  // namespace quelin
