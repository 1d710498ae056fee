#pragma once
// What the privileged helper takes from the machine-wide settings, never from its caller: the
// openvpn program (exe_path, else the installed openvpn) and the profile folder (config_dir, else
// the package's profile folder), both under SOFTWARE\Morvane.
//
// The hive is only read (a damaged one is refused, never moved aside), and only when its owner is
// the trusted one and no one else may write it: settings that a user could change would let that
// user choose what runs as root.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace quelin {

// Where an installed helper looks; tests name their own.
struct HelperPlaces {
  std::string machineHive;           // /etc/quelin/machine.reg
  std::string defaultProfileFolder;  // the package's profile folder
  std::string defaultOpenVpn;        // /usr/sbin/openvpn
  uid_t trustedOwner = 0;            // owner of the hive and the profile folder
};

struct HelperSettings {
  std::string openVpnProgram;
  std::string profileFolder;
};

// true with settings filled; false with refusal set.
bool ReadHelperSettings(const HelperPlaces& places, HelperSettings& settings, std::string& refusal);

// Whether a file or folder may be changed only by owner: owned by it, not writable by group or
// others.
bool OnlyOwnerMayChange(const struct stat& info, uid_t owner);

}  // namespace quelin
