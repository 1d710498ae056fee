#pragma once
// Server records as the catalogue holds them, and the entries of the OpenVPN port list.

#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/split.h"

namespace quelin {

// One line of the server list. Never changed once built.
struct AServer {
  std::u16string protocol;  // "l2tp", "pptp" or "openvpn", in any letter case
  std::u16string address;   // host to dial, or for OpenVPN the profile's file name in Servers/
  std::u16string country;
  std::u16string city;
};

// One entry of the OpenVPN port list: "UDP 1194" and the profile it came from.
struct APortPair {
  std::u16string port;
  std::u16string address;

  // Ordered and compared by `port` alone, code unit by code unit (unsigned 16-bit), a prefix first,
  // so a sorted set keeps the first profile inserted for each port.
  friend std::strong_ordering operator<=>(const APortPair& a, const APortPair& b) {
    return a.port <=> b.port;
  }
  friend bool operator==(const APortPair& a, const APortPair& b) { return a.port == b.port; }
};

// A record from the first four fields of a line; null when the line has fewer.
std::shared_ptr<const AServer> MakeServer(const Fields& fields);

// The servers in the order of the lines they came from. Only ever appended to; every search walks
// it from the first record, so the earliest line wins.
class ServerCatalogue {
 public:
  using Record = std::shared_ptr<const AServer>;

  void Append(Record server) { servers_.push_back(std::move(server)); }

  std::size_t size() const { return servers_.size(); }
  bool empty() const { return servers_.empty(); }
  const AServer& operator[](std::size_t index) const { return *servers_[index]; }
  std::vector<Record>::const_iterator begin() const { return servers_.begin(); }
  std::vector<Record>::const_iterator end() const { return servers_.end(); }

 private:
  std::vector<Record> servers_;
};

}  // namespace quelin
