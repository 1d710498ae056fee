/*
 * Implements QueryValue once for every store by reading through the virtual GetValue, then copying
 * the result as raw bytes into the caller's buffer.
 */
#include "platform/registry.h"

#include <cstring>

namespace quelin {

RegResult IRegistry::QueryValue(RegRoot root, std::string_view path, std::string_view name,
                                RegType* type, void* data, std::uint32_t* size) {
  if (data && !size)
    return kRegInvalidParameter;
  RegValue value;
  if (const RegResult result = GetValue(root, path, name, value); result != kRegSuccess) {
    return result;
  }
  if (type)
    *type = value.type;
  std::string bytes;
  // A Dword becomes 4 little-endian bytes, so 10 gives 0a 00 00 00. A text becomes its UTF-8 bytes
  // plus a terminating zero.
  if (value.type == RegType::Dword) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes += static_cast<char>(value.number >> shift);
  } else {
    bytes = value.text;
    bytes += '\0';
  }
  if (!size)
    return kRegSuccess;
  const std::uint32_t room = *size;
  *size = static_cast<std::uint32_t>(bytes.size());
  if (!data)
    return kRegSuccess;
  if (room < bytes.size())
    return kRegMoreData;
  std::memcpy(data, bytes.data(), bytes.size());
  return kRegSuccess;
}

}  // namespace quelin
