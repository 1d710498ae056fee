#pragma once
// The Windows registry as the client uses it: two roots (the current user's and the machine's),
// keys named by backslash paths, values of three types, and Windows result codes.
//
// Kept from Windows: case-insensitive key and value names; REG_SZ, REG_EXPAND_SZ and REG_DWORD;
// result codes 0, 2 (key or value not found), 5 (access denied), 234 (buffer too small); deleting
// a missing value succeeds; opening a key never creates it unless asked to. Beyond those: 87 for
// a name the store cannot hold (a line break or NUL in it), 29 when the store fails to write.
// Left out: security descriptors, other value types, notifications, volatile keys, handles
// (a key is named by its root and path on every call).
//
// Texts are UTF-8. Implementations are safe to call from several threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelin {

enum class RegRoot { CurrentUser, LocalMachine };

// Numeric values are the Windows type codes.
enum class RegType : std::uint32_t { String = 1, ExpandString = 2, Dword = 4 };

using RegResult = long;
inline constexpr RegResult kRegSuccess = 0;
inline constexpr RegResult kRegNotFound = 2;
inline constexpr RegResult kRegAccessDenied = 5;
inline constexpr RegResult kRegMoreData = 234;
inline constexpr RegResult kRegWriteFault = 29;
inline constexpr RegResult kRegInvalidParameter = 87;

struct RegValue {
  RegType type = RegType::String;
  std::string text;          // String and ExpandString (unexpanded)
  std::uint32_t number = 0;  // Dword
};

struct RegNamedValue {
  std::string name;  // empty for the key's unnamed value ("@")
  RegValue value;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // Whether the key exists; never creates it. kRegSuccess, kRegNotFound, or kRegAccessDenied when
  // the store cannot be read.
  virtual RegResult OpenKey(RegRoot root, std::string_view path) = 0;
  // Creates the key and its missing parents; succeeds when it already exists.
  virtual RegResult CreateKey(RegRoot root, std::string_view path) = 0;

  // kRegNotFound when the key or the value is missing.
  virtual RegResult GetValue(RegRoot root, std::string_view path, std::string_view name,
                             RegValue& out) = 0;

  // RegQueryValueEx into a caller's buffer: strings as their bytes with a terminating zero, a
  // Dword as 4 little-endian bytes. *size holds the room on entry and the bytes needed (or
  // written) on return; kRegMoreData when the room is too small, nothing written then.
  // data may be null to ask for the size alone; size may be null only when data is.
  // Built on GetValue, once for every store.
  RegResult QueryValue(RegRoot root, std::string_view path, std::string_view name, RegType* type,
                       void* data, std::uint32_t* size);

  // Writes create the key when it is missing. Every write may also give kRegAccessDenied when the
  // store cannot be written.
  virtual RegResult SetValue(RegRoot root, std::string_view path, std::string_view name,
                             const RegValue& value) = 0;
  // Several values of one key in one write: every value is stored, or none is. For callers that
  // set many at once, which would otherwise pay for one durable write each.
  virtual RegResult SetValues(RegRoot root, std::string_view path,
                              const std::vector<RegNamedValue>& values) = 0;
  // A missing value (or key) is no error.
  virtual RegResult DeleteValue(RegRoot root, std::string_view path, std::string_view name) = 0;
};

}  // namespace quelin
