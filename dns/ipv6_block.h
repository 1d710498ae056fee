#pragma once
// Keeps IPv6 from leaving beside a tunnel that took only the IPv4 default route: two
// "unreachable" routes, ::/1 and 8000::/1, which are more specific than any default route, so
// every IPv6 connection outside the local links fails at once (ENETUNREACH) instead of leaving
// through the local network. Links' own prefixes stay reachable, as the local IPv4 network does.
//
// The routes are marked with a protocol number of their own, so that removing them never touches
// a route someone else made. They are not tied to the tun device, so whoever ends the tunnel
// removes them (the down script, or the watch of a killed openvpn).

#include <string>
#include <vector>

namespace quelin {

class Ipv6Block {
 public:
  explicit Ipv6Block(std::vector<std::string> ipCandidates);

  // false with error set when ip is missing or refused a route (the other is removed again).
  bool Apply(std::string& error);
  // Removes both routes where they exist; true when there was one to remove.
  bool Remove();

 private:
  std::vector<std::string> ipCandidates_;
};

}  // namespace quelin
