#include "openvpn/tunnel_dns_hook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace quelin {

namespace {

constexpr const char* kProgramName = "quelin-tunnel-dns";

// Every option that makes openvpn run a script of the profile's.
constexpr const char* kScriptOptions[] = {"up",
                                          "down",
                                          "route-up",
                                          "route-pre-down",
                                          "ipchange",
                                          "tls-verify",
                                          "learn-address",
                                          "client-connect",
                                          "client-disconnect",
                                          "auth-user-pass-verify",
                                          "tls-crypt-v2-verify"};

bool IsTrusted(const std::string& path, std::string& why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return false;
  if (!S_ISREG(status.st_mode) || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH))) {
    why = path + " is not root's own program (owner, group or others may change it)";
    return false;
  }
  // openvpn reads the script option as a command line: quotes and backslashes would change it.
  if (path.find_first_of("\"'\\") != std::string::npos) {
    why = path + " has quotes or backslashes in its path";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FindTunnelDnsProgram(std::string& why) {
  why.clear();
  // Beside the running program (the privileged helper, a test), else beside the helper.
  const std::filesystem::path helperFolder =
      std::filesystem::path(PrivilegedHelperPath()).parent_path();
  for (const std::string& candidate :
       {ExecutableFolder() + kProgramName, (helperFolder / kProgramName).string()}) {
    if (IsTrusted(candidate, why))
      return candidate;
    if (!why.empty())
      return std::nullopt;
  }
  why = std::string(kProgramName) + " is not installed";
  return std::nullopt;
}

std::string ProfileScriptOption(const std::string& profilePath) {
  std::ifstream profile(profilePath);
  for (std::string line; std::getline(profile, line);) {
    std::istringstream words(line);
    std::string option;
    words >> option;
    // Options may be written with their command-line dashes.
    if (option.rfind("--", 0) == 0)
      option.erase(0, 2);
    const auto* found = std::find(std::begin(kScriptOptions), std::end(kScriptOptions), option);
    if (found != std::end(kScriptOptions))
      return option;
  }
  return {};
}

TunnelDnsOptions TunnelDnsOpenVpnOptions(const std::string& profilePath) {
  TunnelDnsOptions options;
  // Only root starts openvpn itself; for anyone else the privileged helper does, and adds these
  // options on its own side (it refuses them from its caller).
  if (geteuid() != 0) {
    options.note = "the tunnel's name servers are set only when openvpn runs as root";
    return options;
  }
  if (const std::string own = ProfileScriptOption(profilePath); !own.empty()) {
    options.note = "the tunnel's name servers are left to the profile's own scripts (" + own + ")";
    return options;
  }
  std::string why;
  const auto program = FindTunnelDnsProgram(why);
  if (!program) {
    options.note = "the tunnel's name servers are not set: " + why;
    return options;
  }
  const std::string command = "\"" + *program + "\"";
  options.arguments = {"--script-security", "2", "--route-up", command, "--down", command};
  return options;
}

}  // namespace quelin
