#pragma once
// The text form of one registry root's hive: the registry editor's ".reg" export format
// (version 5.00), written as UTF-8:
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

#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace quelin {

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
