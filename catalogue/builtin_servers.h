#pragma once
// The twelve servers the client offers when the list cannot be downloaded.
//
// Host names, all under the service's domain (ServiceDomain, "quelin.example" by default):
//   l2tp-<city>.<domain>   L2TP host        pptp-<city>.<domain>   PPTP host
//   ovpn-<city>.<domain>   OpenVPN host, with two profiles in Servers/ beside the executable:
//   ovpn-<city>.<domain>.ovpn (UDP 1194) and ovpn-<city>.<domain>-tcp110.ovpn (TCP 110)
// for the cities chicago, sofia and amsterdam. The shipped profiles are those of the default
// domain; they name the service's CA certificate as ca.crt in the same folder, which comes from
// the service and is not shipped.

#include <string>
#include <string_view>
#include <vector>

namespace quelin {

// Lines "protocol;address;country;city", in the order the client offers them.
std::vector<std::u16string> BuiltinServerLines(std::u16string_view domain);

}  // namespace quelin
