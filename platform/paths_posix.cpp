#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace quelin {
namespace {

// The executable's folder joined with a relative path, "../" resolved by name.
std::string BesideExecutable(const std::string& relative) {
  return (std::filesystem::path(ExecutableFolder()) / relative).lexically_normal().string();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  return "/";
}

// Makes the folder and its missing parents; the ones made are private to this user.
void MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return;
  }
}

// $variable when it is absolute (relative values are invalid by the XDG base directory rules and
// are ignored), else the fallback under the home folder.
std::filesystem::path XdgFolder(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  return value && value[0] == '/' ? std::filesystem::path(value)
                                  : std::filesystem::path(HomeFolder()) / fallback;
}

}  // namespace

std::string ExecutableFolder() {
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0)
    return "./";
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

std::string ProfileFolder() {
  const std::string beside = ExecutableFolder() + "Servers";
  std::error_code error;
  if (std::filesystem::is_directory(beside, error))
    return beside;
  return BesideExecutable(QUELIN_PROFILES_FROM_BIN);
}

std::string LogFolder() {
  const std::string beside = ExecutableFolder();
  // Root may write an installed client's folder (/usr/bin) too, and a log there would be no one's.
  // The folder is recognised by its name, also under the root a package is unpacked into.
  const bool installed = beside.ends_with(QUELIN_INSTALLED_BIN_FOLDER);
  if (!installed && access(beside.c_str(), W_OK) == 0)
    return beside;
  const std::filesystem::path folder = XdgFolder("XDG_STATE_HOME", ".local/state") / "quelin";
  MakePrivateFolders(folder);
  return folder.string() + "/";
}

std::string UserCacheFolder() {
  const std::filesystem::path folder = XdgFolder("XDG_CACHE_HOME", ".cache") / "quelin";
  MakePrivateFolders(folder);
  return folder.string();
}

std::string PrivilegedHelperPath() {
  return BesideExecutable(QUELIN_HELPER_FROM_BIN);
}

std::string WebRequestHelperPath() {
  return (std::filesystem::path(PrivilegedHelperPath()).parent_path() / "quelin-fetch").string();
}

}  // namespace quelin
