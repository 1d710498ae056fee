/*
 * Answers the two questions of tunnel_rights.h on Linux, from the process's capability sets and
 * from the owner and mode of three files. CanStartTunnelDirectly checks the ambient set first,
 * then, for root, the effective and bounding sets. PrivilegedHelperInstalled stats the helper, the
 * action file and pkexec in that order and stops at the first that fails.
 */
#include "platform/tunnel_rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelin {
namespace {

// A failed capget counts as not holding it. CAP_TO_INDEX picks the 32-bit word and CAP_TO_MASK the
// bit within it.
bool HasEffectiveNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

// For example, mode 0755 owned by root passes, while 0775 fails on the group write bit.
bool RootOwnedAndFixed(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool CanStartTunnelDirectly() {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 1)
    return true;
  return geteuid() == 0 && HasEffectiveNetAdmin() && prctl(PR_CAPBSET_READ, CAP_NET_ADMIN) == 1;
}

bool PrivilegedHelperInstalled(const std::string& helper, const std::string& actionFile,
                               const std::string& pkexec) {
  struct stat info {};
  // S_IXOTH is required as well, so a helper that other users may not execute counts as not
  // installed.
  if (stat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !RootOwnedAndFixed(info) ||
      (info.st_mode & S_IXOTH) == 0) {
    return false;
  }
  if (stat(actionFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  return stat(pkexec.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & S_ISUID) != 0;
}

}  // namespace quelin
