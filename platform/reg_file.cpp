/*
 * Converts one registry root's hive to and from the registry editor's text export. ParseRegFile
 * runs a Parser over the text one line at a time: the header must come first, each [key] line
 * becomes the current section, and each value line after it is parsed into a RegValue and stored
 * under that section. A hex list may take in further lines, so the parser keeps the number of the
 * line its entry began on for error reports. FormatRegFile writes the hive's keys in their stored
 * order and picks quoted text, dword: or a hex list for each value.
 */
#include "platform/reg_file.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace quelin {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kHexLineWidth = 78;  // as the registry editor wraps, with room for the '\'

// Only spaces and tabs count as blank. A carriage return at the end of a line has already been
// removed by NextLine.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Used for the type prefixes, so that "DWORD:" and "Hex(2):" are accepted like their lower-case
// forms.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameRegName(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view text, std::size_t& pos,
                                       std::string& error) {
  std::string result;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return result;
    }
    if (c == '\\') {
      if (i + 1 >= text.size())
        break;
      const char next = text[++i];
      if (next != '\\' && next != '"') {
        error = std::string("unknown escape \\") + next +
                " in a quoted text (write \\\\ for a backslash, \\\" for a quote)";
        return std::nullopt;
      }
      result += next;
      continue;
    }
    result += c;
  }
  error = "a quoted text has no closing quote";
  return std::nullopt;
}

std::optional<std::uint32_t> ParseDword(std::string_view digits) {
  // Allowing at most 8 digits keeps the shifts inside 32 bits, so "ffffffff" is the largest value.
  // "a" gives 10, and "0x10" is rejected at the 'x'.
  if (digits.empty() || digits.size() > 8)
    return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0)
      return std::nullopt;
    number = number << 4 | static_cast<std::uint32_t>(digit);
  }
  return number;
}

// Comma-separated bytes of UTF-16LE text; one terminating zero is dropped.
std::optional<std::string> ParseUtf16Bytes(std::string_view list, std::string& error) {
  list = Trim(list);
  // One trailing comma is tolerated, for example from a list that was continued over lines. A
  // doubled comma still leaves an empty item, and that item fails below.
  if (!list.empty() && list.back() == ',')
    list.remove_suffix(1);
  std::string bytes;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // An item of one digit counts as the low nibble, so "5" is 0x05. An empty item, or one with
    // three or more characters, gives low = -1 and is rejected.
    const int high = item.size() == 2 ? HexDigit(item.front()) : 0;
    const int low = item.size() == 1 || item.size() == 2 ? HexDigit(item.back()) : -1;
    if (high < 0 || low < 0) {
      error = "\"" + std::string(item) + "\" is not a hex byte";
      return std::nullopt;
    }
    bytes += static_cast<char>(high << 4 | low);
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  if (bytes.size() % 2 != 0) {
    error = "UTF-16 text needs an even number of bytes";
    return std::nullopt;
  }
  std::u16string units;
  // Bytes pair up little-endian: "41,00" becomes the unit 0x0041, which is 'A'.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  // Only one terminating zero is dropped, so "41,00,00,00,00,00" keeps one NUL after the 'A'.
  if (!units.empty() && units.back() == u'\0')
    units.pop_back();
  const QByteArray utf8 =
      QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The reverse of ParseQuoted: only a backslash and a quote get escaped, so the parser reads the
// output back unchanged.
std::string Quoted(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"')
      result += '\\';
    result += c;
  }
  return result + '"';
}

std::string HexList(std::string_view prefix, std::string_view text) {
  // The terminating zero unit is appended here, so "A" is written as 41,00,00,00.
  const std::u16string units =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String() + u'\0';
  std::string result(prefix);
  std::size_t lineLength = result.size();
  // The loop walks over bytes, not units: an even i takes a unit's low byte and an odd i its high
  // byte, which gives UTF-16LE order.
  for (std::size_t i = 0; i < units.size() * 2; ++i) {
    const char16_t unit = units[i / 2];
    const unsigned byte = i % 2 == 0 ? unit & 0xFFu : static_cast<unsigned>(unit) >> 8;
    char piece[4];
    std::snprintf(piece, sizeof piece, "%02x", byte);
    std::string item = piece;
    if (i + 1 < units.size() * 2)
      item += ',';
    // The line is wrapped before an item that would pass kHexLineWidth. The continuation starts
    // with two spaces, so the new line length starts at 2.
    if (lineLength + item.size() > kHexLineWidth) {
      result += "\\\n  ";
      lineLength = 2;
    }
    result += item;
    lineLength += item.size();
  }
  return result;
}

std::string FormatValue(const RegNamedValue& named) {
  // An empty name is the key's unnamed value and is written as @=, which is the same form
  // ParseValueLine reads back as an empty name.
  std::string line = named.name.empty() ? "@=" : Quoted(named.name) + "=";
  const RegValue& value = named.value;
  switch (value.type) {
    case RegType::Dword: {
      char digits[9];
      // The field is always 8 hex digits wide, so 10 is written as dword:0000000a.
      std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value.number));
      return line + "dword:" + digits;
    }
    case RegType::ExpandString:
      return HexList(line + "hex(2):", value.text);
    case RegType::String:
      // A quoted text is kept on a single line and cannot hold a NUL, so such text falls back to
      // hex(1):, which ParseData reads back as a String.
      if (value.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return HexList(line + "hex(1):", value.text);
      }
      return line + Quoted(value.text);
  }
  return line;
}

class Parser {
 public:
  Parser(std::string_view text, RegRoot root) : text_(text), root_(root) {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text_.remove_prefix(kByteOrderMark.size());
    }
  }

  // A failure returns a fresh result from Fail, so no part of the hive built before the bad line
  // reaches the caller. Text with no lines other than blanks and comments never needs the header
  // and parses as an empty hive.
  RegParseResult Run() {
    bool headerSeen = false;
    std::optional<std::string> section;
    while (NextLine()) {
      // Set before a hex list can call NextLine again, so an error inside a continued list names
      // the line the value began on.
      firstLine_ = lineNumber_;
      const std::string_view line = Trim(line_);
      if (line.empty() || line.front() == ';')
        continue;
      if (!headerSeen) {
        if (line != kHeader)
          return Fail("expected \"" + std::string(kHeader) + "\" first");
        headerSeen = true;
      } else if (line.front() == '[') {
        // Each [key] line replaces the current section. AddKey also records a key that has no
        // values, so FormatRegFile writes that key again.
        section = ParseSection(line);
        if (!section)
          return Fail(error_);
        result_.hive.AddKey(*section);
      } else if (!section) {
        return Fail("a value before the first [key] line");
      } else if (!ParseValueLine(line, *section)) {
        return Fail(error_);
      }
    }
    return std::move(result_);
  }

 private:
  bool NextLine() {
    if (text_.empty())
      return false;
    std::size_t end = text_.find('\n');
    if (end == std::string_view::npos)
      end = text_.size();
    line_ = text_.substr(0, end);
    if (!line_.empty() && line_.back() == '\r')
      line_.remove_suffix(1);
    // Taking the minimum handles a last line with no newline: the whole remaining text is consumed
    // and the next call returns false.
    text_.remove_prefix(std::min(end + 1, text_.size()));
    ++lineNumber_;
    return true;
  }

  RegParseResult Fail(std::string error) {
    RegParseResult failed;
    failed.errorLine = firstLine_;
    failed.error = std::move(error);
    return failed;
  }

  std::optional<std::string> ParseSection(std::string_view line) {
    // The caller only passes lines that start with '[' and are non-empty, so back() is safe here.
    if (line.back() != ']') {
      error_ = "a [key] line without its closing ]";
      return std::nullopt;
    }
    const std::string_view inside = line.substr(1, line.size() - 2);
    if (!inside.empty() && inside.front() == '-') {
      error_ = "key deletions ([-...]) have no place in a stored hive";
      return std::nullopt;
    }
    // Without a backslash the whole inside is the root name, so "[HKEY_CURRENT_USER]" names the
    // root key and gives an empty path.
    const std::string_view rootName = inside.substr(0, inside.find('\\'));
    if (!SameRegName(rootName, RegRootName(root_))) {
      error_ = "the key is not under " + std::string(RegRootName(root_));
      return std::nullopt;
    }
    // For "[HKEY_CURRENT_USER\Software\Quelin]" this returns "\Software\Quelin". RegHive drops the
    // empty first component.
    return std::string(inside.substr(rootName.size()));  // the hive drops the leading '\'
  }

  bool ParseValueLine(std::string_view line, const std::string& section) {
    std::string name;
    // For an @ line the name stays empty and reading continues after the @. For a quoted name,
    // ParseQuoted moves pos past the closing quote.
    std::size_t pos = 1;
    if (line.front() == '"') {
      pos = 0;
      const auto quoted = ParseQuoted(line, pos, error_);
      if (!quoted)
        return false;
      name = *quoted;
    } else if (line.front() != '@') {
      error_ = "expected a [key], a \"Name\"= or @= line";
      return false;
    }
    const std::string_view afterName = Trim(line.substr(pos));
    if (afterName.empty() || afterName.front() != '=') {
      error_ = "expected = after the value name";
      return false;
    }
    const auto value = ParseData(Trim(afterName.substr(1)));
    if (!value)
      return false;
    result_.hive.SetValue(section, name, *value);
    return true;
  }

  std::optional<RegValue> ParseData(std::string_view data) {
    RegValue value;
    if (!data.empty() && data.front() == '"') {
      std::size_t pos = 0;
      const auto text = ParseQuoted(data, pos, error_);
      if (!text)
        return std::nullopt;
      if (!Trim(data.substr(pos)).empty()) {
        error_ = "unexpected text after the closing quote";
        return std::nullopt;
      }
      value.text = *text;
      return value;
    }
    if (StartsWithNoCase(data, "dword:")) {
      // The 6 skipped characters are the "dword:" prefix. The same holds for the 7 characters of
      // "hex(2):" or "hex(1):" below.
      const auto number = ParseDword(data.substr(6));
      if (!number) {
        error_ = "dword: needs 1 to 8 hex digits";
        return std::nullopt;
      }
      value.type = RegType::Dword;
      value.number = *number;
      return value;
    }
    const bool expand = StartsWithNoCase(data, "hex(2):");
    if (expand || StartsWithNoCase(data, "hex(1):")) {
      const auto list = JoinContinuedLines(data.substr(7));
      if (!list)
        return std::nullopt;
      const auto text = ParseUtf16Bytes(*list, error_);
      if (!text)
        return std::nullopt;
      value.type = expand ? RegType::ExpandString : RegType::String;
      value.text = *text;
      return value;
    }
    // Deletions are recognised on their own so that the error explains why they are refused. Any
    // other form gets the message that lists the supported types.
    if (data == "-") {
      error_ = "value deletions (=-) have no place in a stored hive";
    } else {
      error_ = "unsupported value type (kept are \"text\", dword:, hex(2): and hex(1):)";
    }
    return std::nullopt;
  }

  // A hex list may go on over lines that end with '\'. Errors name the list's first line.
  std::optional<std::string> JoinContinuedLines(std::string_view first) {
    std::string list(Trim(first));
    // Each trailing backslash is removed and the next line, trimmed, is appended. Because the
    // pieces are joined without a separator, the previous piece must end with its comma.
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (!NextLine()) {
        error_ = "the hex list goes on past the end of the file";
        return std::nullopt;
      }
      list += Trim(line_);
    }
    return list;
  }

  std::string_view text_;
  std::string_view line_;
  int lineNumber_ = 0;
  int firstLine_ = 0;  // of the value being read, which may go on over several lines
  RegRoot root_;
  std::string error_;
  RegParseResult result_;
};

}  // namespace

bool FitsRegFile(std::string_view name) {
  // The length is given explicitly so that the NUL is one of the characters searched for.
  return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view RegRootName(RegRoot root) {
  return root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

RegParseResult ParseRegFile(std::string_view text, RegRoot root) {
  return Parser(text, root).Run();
}

std::string FormatRegFile(const RegHive& hive, RegRoot root) {
  std::string text = std::string(kHeader) + "\n\n";
  for (const RegKeyRecord& key : hive.keys()) {
    text += '[';
    text += RegRootName(root);
    // The root key's empty path is written as the bare root name.
    if (!key.path.empty())
      text += '\\' + key.path;
    text += "]\n";
    for (const RegNamedValue& named : key.values)
      text += FormatValue(named) + '\n';
    text += '\n';
  }
  return text;
}

}  // namespace quelin
