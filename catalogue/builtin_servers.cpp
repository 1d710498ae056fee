/*
 * Builds the fallback server lines from a fixed table of three cities and the given domain. Each
 * city yields an L2TP host and a PPTP host, then two OpenVPN profile names, giving twelve lines in
 * all.
 */
#include "catalogue/builtin_servers.h"

namespace quelin {
namespace {

struct City {
  std::u16string_view host;  // the city's part of the host names
  std::u16string_view country;
  std::u16string_view name;
};

constexpr City kCities[] = {
    {u"chicago", u"United States", u"Chicago"},
    {u"sofia", u"Bulgaria", u"Sofia"},
    {u"amsterdam", u"Netherlands", u"Amsterdam"},
};

// For example, "openvpn", "ovpn-sofia.quelin.example.ovpn" and the Sofia entry give
// "openvpn;ovpn-sofia.quelin.example.ovpn;Bulgaria;Sofia".
std::u16string Line(std::u16string_view protocol, const std::u16string& address, const City& city) {
  std::u16string line(protocol);
  for (std::u16string_view field : {std::u16string_view(address), city.country, city.name}) {
    line += u';';
    line += field;
  }
  return line;
}

std::u16string Host(std::u16string_view prefix, const City& city, std::u16string_view domain) {
  return std::u16string(prefix) + u"-" + std::u16string(city.host) + u"." + std::u16string(domain);
}

}  // namespace

std::vector<std::u16string> BuiltinServerLines(std::u16string_view domain) {
  std::vector<std::u16string> lines;
  for (const City& city : kCities) {
    lines.push_back(Line(u"l2tp", Host(u"l2tp", city, domain), city));
    lines.push_back(Line(u"pptp", Host(u"pptp", city, domain), city));
  }
  // A second pass over the cities, so every dial-up line comes before any OpenVPN line in the
  // offered order.
  for (const City& city : kCities) {
    const std::u16string host = Host(u"ovpn", city, domain);
    lines.push_back(Line(u"openvpn", host + u".ovpn", city));
    lines.push_back(Line(u"openvpn", host + u"-tcp110.ovpn", city));
  }
  return lines;
}

}  // namespace quelin
