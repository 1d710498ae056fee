#pragma once
// What a server address from the network may look like before the client uses it. An OpenVPN
// address names a profile file opened in Servers/ and handed to openvpn; a dial-up address is
// dialled as a host.

#include <string_view>

namespace quelin {

// A single file name: not empty, not "." or "..", no '/', '\\', NUL or other control character.
bool IsPlainFileName(std::u16string_view name);

// A DNS host name (labels of letters, digits and '-', 1 to 63 characters each, not starting or
// ending with '-'; 253 characters at most, one trailing dot allowed), which also covers dotted
// IPv4 addresses, or an IPv6 address literal.
bool IsHostNameOrIp(std::u16string_view host);

}  // namespace quelin
