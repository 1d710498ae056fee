#pragma once
// Keeps IPv6 from leaving beside a tunnel that took only the IPv4 default route: two
// "unreachable" routes, ::/1 and 8000::/1, which are more specific than any default route, so
// every IPv6 connection outside the local links fails at once (ENETUNREACH) instead of leaving
// through the local network. Links' own prefixes stay reachable, as the local IPv4 network does.
//
// The routes are marked with a protocol number of their own, so that removing them never touches
// a route someone else made. They are not tied to a tun device, and one pair serves every tunnel
// of the network namespace that needs it (several users' tunnels may be up at once): each such
// tunnel keeps a marker named after the namespace and its device in the state folder, and the
// routes go only when no tunnel whose device is still there holds one. Whoever ends a tunnel (the
// down script, the watch of a killed openvpn, the next start after a crash) takes its part back.

#include <filesystem>
#include <string>
#include <vector>

namespace quelin {

class Ipv6Block {
 public:
  // routeTable: the kernel's IPv6 route table as text (/proc/net/ipv6_route), read to tell
  // whether there is anything to remove before ip is run for it. stateFolder: the markers.
  Ipv6Block(std::vector<std::string> ipCandidates, std::filesystem::path routeTable,
            std::filesystem::path stateFolder);

  // Blocks IPv6 for the tunnel on device. false with error set when the marker cannot be written,
  // or ip is missing or refused a route (the device's part is then taken back again).
  bool Apply(const std::string& device, std::string& error);
  // Takes back the device's part, and removes both routes where they exist unless another tunnel
  // still holds them. A sentence for the log, or empty when there was nothing to do.
  std::string Remove(const std::string& device);

 private:
  std::filesystem::path Marker(const std::string& device) const;
  // The device of another tunnel of this namespace that holds the block, or empty. Markers of
  // devices that are gone, or of an earlier boot, are forgotten on the way.
  std::string OtherHolder() const;
  // Whether the table holds an unreachable ::/1 or 8000::/1 route (whoever made it), or cannot be
  // read. Most tunnels never block IPv6, and each start and end of one undoes first.
  bool MayBeInPlace() const;

  std::vector<std::string> ipCandidates_;
  std::filesystem::path routeTable_;
  std::filesystem::path stateFolder_;
};

}  // namespace quelin
