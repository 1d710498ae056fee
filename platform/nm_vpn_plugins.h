#pragma once
// NetworkManager's VPN plugins for the dial-up protocols, as a client can know them:
// NetworkManager has no call that lists its VPN plugins, so their "*.name" files are read from
// the folders NetworkManager reads them from.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ras.h"

namespace quelin {

struct NmVpnPlugin {
  std::u16string protocol;  // "PPTP" or "L2TP"
  std::string serviceType;  // the connection's vpn.service-type
  bool operator==(const NmVpnPlugin&) const = default;
};

inline constexpr const char* kNmPptpService = "org.freedesktop.NetworkManager.pptp";
inline constexpr const char* kNmL2tpService = "org.freedesktop.NetworkManager.l2tp";

// The dial-up device standing for a plugin: type "vpn", name "NetworkManager pptp" or
// "NetworkManager l2tp", so that the device choice (type containing "vpn", upper-cased name
// containing the protocol) finds it.
RasDevice NmVpnDevice(const NmVpnPlugin& plugin);

// /usr/lib/NetworkManager/VPN and /etc/NetworkManager/VPN.
std::vector<std::filesystem::path> DefaultNmVpnPluginFolders();

// The pptp and l2tp plugins whose name file names their service and a program that exists, PPTP
// first; each once, however many folders name it. Unreadable folders and files are skipped.
std::vector<NmVpnPlugin> FindNmVpnPlugins(const std::vector<std::filesystem::path>& folders);

}  // namespace quelin
