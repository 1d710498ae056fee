#pragma once
// Finds out once, at the engine's initialisation, how the installed openvpn is to be addressed:
// whether it is an old version and which output text means that the tunnel is up.

#include <cstdint>
#include <string_view>

namespace quelin {

inline constexpr char kNewConnectedText[] = "Initialization Sequence Completed";
inline constexpr char kOldConnectedText[] = "Successful ARP Flush";

struct OpenVpnVersion {
  std::int32_t oldVersion;
  const char* connectedText;
};

// The decision on the first line of "openvpn --version" ("OpenVPN 2.6.14 ...": the major version
// digit is the ninth character, the minor the eleventh). A line too short to hold a character
// counts as not having it.
OpenVpnVersion ClassifyVersionLine(std::string_view firstLine);

// Runs exePath with "--version" in exePath's folder and reads its first line through the line
// reader's slot 0; the rest of what that read delivered stays pending there for connection 0's
// first run. Sets engineOptions.oldVersion and connectedText. False when openvpn cannot be started
// (engine message 1217) or prints no line (no message). A query that hangs is ended after a bound.
bool CheckOpenVpnVersion();

}  // namespace quelin
