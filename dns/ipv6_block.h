#pragma once
// Keeps IPv6 from leaving beside a tunnel that took only the IPv4 default route: two
// "unreachable" routes, ::/1 and 8000::/1, which are more specific than any default route, so
// every IPv6 connection outside the local links fails at once (ENETUNREACH) instead of leaving
// through the local network. Links' own prefixes stay reachable, as the local IPv4 network does.
//
// The routes are marked with a protocol number of their own, so that removing them never touches
// a route someone else made. They are not tied to the tun device, so whoever ends the tunnel
// removes them (the down script, or the watch of a killed openvpn).

#include <filesystem>
#include <string>
#include <vector>

namespace quelin {

class Ipv6Block {
 public:
  // routeTable: the kernel's IPv6 route table as text (/proc/net/ipv6_route), read to tell
  // whether there is anything to remove before ip is run for it.
  Ipv6Block(std::vector<std::string> ipCandidates, std::filesystem::path routeTable);

  // false with error set when ip is missing or refused a route (the other is removed again).
  bool Apply(std::string& error);
  // Removes both routes where they exist; true when there was one to remove.
  bool Remove();

 private:
  // Whether the table holds an unreachable ::/1 or 8000::/1 route (whoever made it), or cannot be
  // read. Most tunnels never block IPv6, and each start and end of one undoes first.
  bool MayBeInPlace() const;

  std::vector<std::string> ipCandidates_;
  std::filesystem::path routeTable_;
};

}  // namespace quelin
