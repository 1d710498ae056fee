/*
 * Turns the environment openvpn gives its scripts into a TunnelDnsPlan. Numbered foreign options
 * are read in order until the first missing number. Each DNS, DNS6, DOMAIN or DOMAIN-SEARCH option
 * is then either added once or kept whole in dropped. The redirect_gateway and
 * route_ipv6_network_<n> variables set the two default-route flags. IsIpAddress and IsDomainName
 * are the checks that keep server text out of resolver files.
 */
#include "dns/pushed_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

namespace quelin {

namespace {

// openvpn numbers foreign options from 1 without gaps; the bound only stops a runaway loop.
constexpr int kMaxNumbered = 1000;
// The longest a DNS name can be when written as text.
constexpr std::size_t kMaxDomainLength = 253;
// redirect-gateway ipv6 routes ::/3 and 2000::/4 or wider into the tunnel.
constexpr int kWidestSplitPrefix = 4;

void AddOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end())
    list.push_back(value);
}

void ReadForeignOption(const std::string& option, TunnelDnsPlan& plan) {
  std::istringstream words(option);
  std::string kind, type, value, extra;
  // Missing words are left empty. "dhcp-option DNS" with no value gives an empty value, which
  // fails IsIpAddress and is dropped.
  words >> kind >> type >> value;
  if (kind != "dhcp-option")
    return;
  const bool isServer = type == "DNS" || type == "DNS6";
  const bool isDomain = type == "DOMAIN" || type == "DOMAIN-SEARCH";
  if (!isServer && !isDomain)
    return;
  const bool valid = !(words >> extra) && (isServer ? IsIpAddress(value) : IsDomainName(value));
  if (!valid)
    plan.dropped.push_back(option);
  else if (isServer)
    AddOnce(plan.servers, value);
  else
    AddOnce(plan.domains, value);
}

// For "2000::/3", stoi gives 3, which is at most 4, so the route is wide. For "fd00::/64" it is
// not. Text with no slash, a bad address or a non-numeric length gives false.
bool IsWideIpv6Route(const std::string& network) {
  const std::size_t slash = network.find('/');
  if (slash == std::string::npos || !IsIpAddress(network.substr(0, slash)))
    return false;
  try {
    return std::stoi(network.substr(slash + 1)) <= kWidestSplitPrefix;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool IsIpAddress(const std::string& text) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool IsDomainName(const std::string& text) {
  if (text.empty() || text.size() > kMaxDomainLength || text.front() == '.' || text.front() == '-')
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

TunnelDnsPlan ReadPushedOptions(const Environment& environment) {
  TunnelDnsPlan plan;
  if (const char* device = environment("dev"))
    plan.device = device;
  // Stops at the first missing number, so a gap hides every later option.
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const char* option = environment(("foreign_option_" + std::to_string(n)).c_str());
    if (!option)
      break;
    ReadForeignOption(option, plan);
  }
  const char* redirect = environment("redirect_gateway");
  // Set means present, not empty and not "0".
  plan.takesDefaultRoute = redirect && *redirect && std::string(redirect) != "0";
  // Stops at the first wide route: the flag is assigned, not or-ed, so a later narrow route would
  // otherwise reset it to false.
  for (int n = 1; n <= kMaxNumbered && !plan.carriesIpv6Default; ++n) {
    const char* network = environment(("route_ipv6_network_" + std::to_string(n)).c_str());
    if (!network)
      break;
    plan.carriesIpv6Default = IsWideIpv6Route(network);
  }
  return plan;
}

}  // namespace quelin
