/*
 * Checks server text before it is used. IsPlainFileName keeps a name to a single file with no
 * separator or control character. IsHostNameOrIp accepts a DNS name or text shaped like an IPv6
 * literal. Only ASCII ranges are accepted, so any non-ASCII letter fails a host name.
 */
#include "catalogue/address_rules.h"

#include <algorithm>
#include <cstddef>

namespace quelin {
namespace {

bool IsControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool IsLabel(std::u16string_view label) {
  if (label.empty() || label.size() > 63)
    return false;
  if (label.front() == u'-' || label.back() == u'-')
    return false;
  return std::all_of(label.begin(), label.end(),
                     [](char16_t c) { return IsAsciiAlnum(c) || c == u'-'; });
}

bool IsHostName(std::u16string_view host) {
  // One trailing dot is dropped before the length check, so "vpn.example." counts as
  // "vpn.example". A second trailing dot leaves an empty last label, which fails.
  if (!host.empty() && host.back() == u'.')
    host.remove_suffix(1);
  if (host.empty() || host.size() > 253)
    return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find(u'.', start);
    // On the last label `dot` is npos and substr clamps to the end. An empty label from ".." or a
    // leading dot fails IsLabel.
    if (!IsLabel(host.substr(start, dot - start)))
      return false;
    if (dot == std::u16string_view::npos)
      return true;
    start = dot + 1;
  }
}

// The characters and shape of an IPv6 literal (hex groups, "::", an embedded IPv4 tail); the
// resolver settles the rest.
bool IsIpv6Literal(std::u16string_view host) {
  if (host.size() < 2 || host.size() > 45)
    return false;
  // At least two colons are needed, so "::" passes while a dotted IPv4 address is left to
  // IsHostName.
  if (std::count(host.begin(), host.end(), u':') < 2)
    return false;
  return std::all_of(host.begin(), host.end(),
                     [](char16_t c) { return IsHexDigit(c) || c == u':' || c == u'.'; });
}

}  // namespace

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..")
    return false;
  return std::none_of(name.begin(), name.end(),
                      [](char16_t c) { return c == u'/' || c == u'\\' || IsControl(c); });
}

bool IsHostNameOrIp(std::u16string_view host) {
  return IsHostName(host) || IsIpv6Literal(host);
}

}  // namespace quelin
