#pragma once
// The content of one registry root and its text form, the registry editor's ".reg" export format
// (version 5.00) written as UTF-8:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quelin]
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Path"=hex(2):25,00,41,00,25,00,00,00        (REG_EXPAND_SZ as UTF-16LE, terminating zero)
//   @="the key's unnamed value"
//
// Read leniently, as a person may write it: a UTF-8 byte-order mark, CRLF, blank lines, ";"
// comment lines, blanks around "=", hex digits in either case, hex lists continued over lines with
// a trailing backslash, hex(1): for REG_SZ. Text that holds a line break or NUL is written as
// hex(1):, since a quoted text cannot hold one. Key deletions ([-...]), value deletions (=-) and
// other value types are errors: a store that dropped them would lose what the file says.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace quelin {

struct RegNamedValue {
  std::string name;  // empty for the key's unnamed value ("@")
  RegValue value;
};

struct RegKeyRecord {
  std::string path;  // below the root, components joined by '\'; empty for the root itself
  std::vector<RegNamedValue> values;
};

// One root's keys and values in the order first written. Key paths and value names compare
// without regard to case and keep the case they were first written with. A key exists when it is
// listed or is a parent of a listed key. Paths are taken as given by callers: empty components
// ("a\\b", a leading or trailing '\') are dropped.
class RegHive {
 public:
  const std::vector<RegKeyRecord>& keys() const { return keys_; }

  bool HasKey(std::string_view path) const;
  // Null when the key or the value is missing.
  const RegValue* FindValue(std::string_view path, std::string_view name) const;

  // Each returns whether the content changed.
  bool AddKey(std::string_view path);
  bool SetValue(std::string_view path, std::string_view name, const RegValue& value);
  bool DeleteValue(std::string_view path, std::string_view name);

 private:
  RegKeyRecord* FindKey(std::string_view path);
  const RegKeyRecord* FindKey(std::string_view path) const;
  RegKeyRecord& KeyFor(std::string_view path);

  std::vector<RegKeyRecord> keys_;
};

// Whether a key path or value name can be written to the file: no line break and no NUL.
bool FitsRegFile(std::string_view name);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
std::string_view RegRootName(RegRoot root);

struct RegParseResult {
  RegHive hive;
  int errorLine = 0;  // 1-based; 0 when the text parsed
  std::string error;  // what is wrong on that line

  bool ok() const { return errorLine == 0; }
};

// Sections of any other root than the given one are errors. Text that is empty or only blanks is
// an empty hive.
RegParseResult ParseRegFile(std::string_view text, RegRoot root);

std::string FormatRegFile(const RegHive& hive, RegRoot root);

}  // namespace quelin
