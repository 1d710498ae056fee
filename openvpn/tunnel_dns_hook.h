#pragma once
// The options that make openvpn give the tunnel's pushed name servers to the system: our program
// quelin-tunnel-dns as openvpn's route-up and down script, with the script security that running
// it needs (2: external programs, no passwords in their environment). They follow --config, so
// they win over the profile's own lines.
//
// The program lives beside the privileged helper (libexec/quelin, in a build tree as when
// installed); it is looked for beside the running program first (the helper itself, a test). It is
// only used when root owns it and nobody else may write it: openvpn runs it as root.
//
// Only a caller running as root gets them: an ordinary user's client goes through the privileged
// helper, which adds them itself and takes no such option from its caller.
//
// A profile that names scripts of its own (up, down, route-up, ...) keeps them and its own script
// security, as openvpn would run it without us: our options would replace its scripts, and would
// allow scripts it may not have been allowed. The tunnel's name servers are then left to the
// profile, and the start's log line says so.

#include <optional>
#include <string>
#include <vector>

namespace quelin {

struct TunnelDnsOptions {
  std::vector<std::string> arguments;  // empty when the program is not used
  std::string note;                    // why not, for the log; empty when used
};

TunnelDnsOptions TunnelDnsOpenVpnOptions(const std::string& profilePath);

// The program's path, or nullopt with why set.
std::optional<std::string> FindTunnelDnsProgram(std::string& why);

// The first script option the profile names ("up", "down", ...), or empty.
std::string ProfileScriptOption(const std::string& profilePath);

}  // namespace quelin
