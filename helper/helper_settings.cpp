/*
 * Reads the machine settings file only after checking that it is a regular file that only the
 * trusted owner may change. From it come the openvpn program and the profile folder, each with a
 * fallback from places. A missing file counts as empty settings, so both take their defaults; a
 * file that cannot be read or parsed is refused.
 */
#include "helper/helper_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/unique_fd.h"
#include "openvpn/engine_settings.h"
#include "platform/reg_file.h"

namespace quelin {
namespace {

// The text of a string value, or empty when it is missing or not text.
std::string TextValue(const RegHive& hive, const char* key, const char* name) {
  const RegValue* value = hive.FindValue(key, name);
  // Plain and expandable strings are both taken as they are; a value of any other type counts as
  // missing.
  if (!value || (value->type != RegType::String && value->type != RegType::ExpandString))
    return {};
  return value->text;
}

bool ReadHive(const HelperPlaces& places, RegHive& hive, std::string& refusal) {
  const UniqueFd fd(open(places.machineHive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT)
      return true;  // no settings: the defaults
    refusal = "Refused: the machine settings " + places.machineHive +
              " cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  struct stat info {};
  // fstat on the opened descriptor checks the very file that is then read, not the path a second
  // time.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !OnlyOwnerMayChange(info, places.trustedOwner)) {
    refusal = "Refused: the machine settings " + places.machineHive +
              " may be changed by others than their owner root.";
    return false;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      refusal = "Refused: the machine settings " + places.machineHive +
                " cannot be read: " + std::strerror(errno) + ".";
      return false;
    }
    if (got == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  RegParseResult parsed = ParseRegFile(text, RegRoot::LocalMachine);
  if (!parsed.ok()) {
    refusal = "Refused: the machine settings " + places.machineHive + " are damaged (line " +
              std::to_string(parsed.errorLine) + ": " + parsed.error + ").";
    return false;
  }
  hive = std::move(parsed.hive);
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an executable file passes.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool OnlyOwnerMayChange(const struct stat& info, uid_t owner) {
  // Only write bits are checked: owner 0 with mode 0755 passes, while 0775, 0757 or any other
  // owner fails.
  return info.st_uid == owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReadHelperSettings(const HelperPlaces& places, HelperSettings& settings,
                        std::string& refusal) {
  RegHive hive;
  if (!ReadHive(places, hive, refusal))
    return false;

  settings.openVpnProgram = TextValue(hive, kEngineSettingsKey, "exe_path");
  if (settings.openVpnProgram.empty()) {
    // With no exe_path, the default value of the install key names a folder: "/opt/ovpn" and
    // "/opt/ovpn/" both become "/opt/ovpn/openvpn".
    std::string install = TextValue(hive, kOpenVpnInstallKey, "");
    if (!install.empty() && install.back() != '/')
      install += '/';
    settings.openVpnProgram = install.empty() ? places.defaultOpenVpn : install + "openvpn";
  }
  // Whichever source gave it, the program must be an absolute path to an executable file.
  if (settings.openVpnProgram.front() != '/' || !IsExecutableFile(settings.openVpnProgram)) {
    refusal = "Refused: the openvpn program " + settings.openVpnProgram +
              " of the machine settings is not an executable file.";
    return false;
  }

  settings.profileFolder = TextValue(hive, kEngineSettingsKey, "config_dir");
  // An empty config_dir, whether set so or missing, falls back to the default folder.
  if (settings.profileFolder.empty())
    settings.profileFolder = places.defaultProfileFolder;
  if (settings.profileFolder.front() != '/') {
    refusal = "Refused: the profile folder " + settings.profileFolder +
              " of the machine settings is not an absolute path.";
    return false;
  }
  return true;
}

}  // namespace quelin
