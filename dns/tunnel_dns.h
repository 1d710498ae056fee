#pragma once
// Gives the tunnel's pushed name servers and domains to the system while the tunnel is up, and
// takes them back however it ends. Run as root by openvpn's route-up and down scripts (the program
// quelin-tunnel-dns), and by the watch that outlives a killed openvpn.
//
// The way is chosen once per apply, and said in one log line: systemd-resolved over D-Bus where it
// runs; otherwise resolvconf where it is installed; otherwise /etc/resolv.conf rewritten with the
// old file kept. When the tunnel takes only the IPv4 default route, IPv6 is blocked beside it.
// Everything runs under one lock in the state folder, so that the down script and the watch never
// undo the same thing twice, and every apply first undoes what a crashed run left for its device.

#include <filesystem>
#include <string>
#include <vector>

#include "dns/pushed_options.h"

namespace quelin {

struct TunnelDnsSystem {
  std::filesystem::path resolvConf{"/etc/resolv.conf"};
  std::filesystem::path stateFolder;  // root's own, kept across reboots
  std::vector<std::string> resolvconfCandidates{"/usr/sbin/resolvconf", "/sbin/resolvconf"};
  std::vector<std::string> ipCandidates{"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
  // The IPv6 route table as the kernel shows it, of the network namespace that reads it.
  std::filesystem::path ipv6Routes{"/proc/net/ipv6_route"};
  // Whether systemd-resolved is asked at all (it needs a QCoreApplication); the watch of a killed
  // openvpn leaves it out, since resolved forgets a link that has gone.
  bool useResolved = true;
};

struct TunnelDnsOutcome {
  bool applied = false;  // false: the system's resolver is as it was (see the line)
  std::string logLine;
  bool needsWatch = false;  // something that a killed openvpn would leave behind was changed
};

TunnelDnsOutcome ApplyTunnelDns(const TunnelDnsPlan& plan, const TunnelDnsSystem& system);
// The log line.
std::string RemoveTunnelDns(const std::string& device, const TunnelDnsSystem& system);

// A device name that is safe in file names and command lines: what the kernel allows for tun
// devices openvpn makes (letters, digits, '-', '_', '.'; 1 to 15 characters).
bool IsDeviceName(const std::string& device);

}  // namespace quelin
