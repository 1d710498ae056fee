#pragma once
// What the VPN server pushed for name resolution, read from the environment that openvpn gives
// its scripts: dev, foreign_option_<n> ("dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00::1",
// "dhcp-option DOMAIN example.net", "dhcp-option DOMAIN-SEARCH corp.example") and, once the routes
// are set, redirect_gateway and route_ipv6_network_<n>.
//
// The values come from the server: a name server must be an IPv4 or IPv6 address and a domain a
// plain DNS name, anything else is dropped, so nothing the server sends can add lines or options
// to a resolver configuration.

#include <functional>
#include <string>
#include <vector>

namespace quelin {

struct TunnelDnsPlan {
  std::string device;                // the tun device, "tun0"
  std::vector<std::string> servers;  // IPv4 and IPv6 addresses, in the pushed order
  std::vector<std::string> domains;  // DOMAIN and DOMAIN-SEARCH names, pushed order, no repeats
  std::vector<std::string> dropped;  // pushed values that were refused, for the log
  bool takesDefaultRoute = false;    // IPv4 default route through the tunnel
  bool carriesIpv6Default = false;   // IPv6 default route through the tunnel

  // IPv6 would leave beside a tunnel that took only the IPv4 default route.
  bool BlocksIpv6() const { return takesDefaultRoute && !carriesIpv6Default; }
};

// The variable's value, or nullptr when it is not set (std::getenv in the program).
using Environment = std::function<const char*(const char*)>;

TunnelDnsPlan ReadPushedOptions(const Environment& environment);

bool IsIpAddress(const std::string& text);
bool IsDomainName(const std::string& text);

}  // namespace quelin
