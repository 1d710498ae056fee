#include <string>
#include <string_view>

#include "platform/http.h"

namespace quelin {

// Read by hand rather than by the HTTP library's parser: a message about an address must not load
// that library into the client.
std::string HostOfAddress(const std::string& url) {
  std::string_view authority = url;
  if (const std::size_t scheme = authority.find("://"); scheme != std::string_view::npos)
    authority.remove_prefix(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view name = authority;
  std::string_view port;
  const std::size_t nameEnd =
      authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (nameEnd == 0)
    return "unusable address";  // "[" without "]"
  if (nameEnd < authority.size()) {
    name = authority.substr(0, nameEnd);
    const std::string_view rest = authority.substr(nameEnd);
    if (rest[0] != ':')
      return "unusable address";
    port = rest.substr(1);
  }
  if (name.empty() || name == "[]" ||
      port.find_first_not_of("0123456789") != std::string_view::npos)
    return "unusable address";
  return port.empty() ? std::string(name) : std::string(name) + ":" + std::string(port);
}

}  // namespace quelin
