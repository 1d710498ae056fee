/*
 * Turns what a system reports about itself into one line of text for the log, and copies such a
 * line into a fixed buffer. DescribeWindows appends names chosen from version numbers, suite bits,
 * product type, architecture and product kind. DescribePosix takes the name from os-release lines
 * and adds the kernel release, machine and word size. Either returns nothing when there is nothing
 * to say. CopyBounded cuts the UTF-16 text to fit without splitting a surrogate pair.
 */
#include "diagnostics/system_description.h"

#include <algorithm>
#include <string_view>

#include <QString>

namespace quelin {

namespace {

constexpr std::uint32_t kPlatformNt = 2;
constexpr std::uint8_t kWorkstation = 1;
constexpr std::uint16_t kArchitectureX86 = 0;
constexpr std::uint16_t kArchitectureItanium = 6;
constexpr std::uint16_t kArchitectureX64 = 9;

constexpr std::uint16_t kSuiteEnterprise = 0x0002;
constexpr std::uint16_t kSuiteDatacenter = 0x0080;
constexpr std::uint16_t kSuitePersonal = 0x0200;
constexpr std::uint16_t kSuiteBlade = 0x0400;
constexpr std::uint16_t kSuiteStorageServer = 0x2000;
constexpr std::uint16_t kSuiteComputeServer = 0x4000;
constexpr std::uint16_t kSuiteHomeServer = 0x8000;

// An unlisted kind gives an empty view, so nothing is appended; kinds 4 and 10 both read
// Enterprise Edition.
std::string_view EditionOfProductKind(std::uint32_t kind) {
  switch (kind) {
    case 1:
      return "Ultimate Edition";
    case 2:
      return "Home Basic Edition";
    case 3:
      return "Home Premium Edition";
    case 4:
      return "Enterprise Edition";
    case 6:
      return "Business Edition";
    case 7:
      return "Standard Edition";
    case 8:
      return "Datacenter Edition";
    case 9:
      return "Small Business Server";
    case 10:
      return "Enterprise Edition";
    case 11:
      return "Starter Edition";
    case 12:
      return "Datacenter Edition (core installation)";
    case 13:
      return "Standard Edition (core installation)";
    case 14:
      return "Enterprise Edition (core installation)";
    case 15:
      return "Enterprise Edition for Itanium-based Systems";
    case 17:
      return "Web Server Edition";
    case 18:
      return "Cluster Server Edition";
    case 25:
      return "Small Business Server Premium Edition";
    case 48:
      return "Professional";
    default:
      return {};
  }
}

// The R2 flag wins over every suite bit. Only the plain and R2 server names end in a comma and
// blank, which lets the edition follow.
std::string_view ServerName2003(const WindowsVersionFacts& facts) {
  if (facts.secondRelease)
    return "Windows Server 2003 R2, ";
  if (facts.suiteMask & kSuiteStorageServer)
    return "Windows Storage Server 2003";
  if (facts.suiteMask & kSuiteHomeServer)
    return "Windows Home Server";
  if (facts.productType == kWorkstation && facts.processorArchitecture == kArchitectureX64)
    return "Windows XP Professional x64 Edition";
  return "Windows Server 2003, ";
}

// Outside Itanium and x64, the compute cluster bit outranks the others. On Itanium, a server with
// neither the datacenter nor the enterprise bit gets empty text; elsewhere it is Standard.
std::string_view ServerEdition2003(const WindowsVersionFacts& facts) {
  const auto has = [&](std::uint16_t bit) { return (facts.suiteMask & bit) != 0; };
  switch (facts.processorArchitecture) {
    case kArchitectureItanium:
      if (has(kSuiteDatacenter))
        return "Datacenter Edition for Itanium-based Systems";
      if (has(kSuiteEnterprise))
        return "Enterprise Edition for Itanium-based Systems";
      return {};
    case kArchitectureX64:
      if (has(kSuiteDatacenter))
        return "Datacenter x64 Edition";
      if (has(kSuiteEnterprise))
        return "Enterprise x64 Edition";
      return "Standard x64 Edition";
    default:
      if (has(kSuiteComputeServer))
        return "Compute Cluster Edition";
      if (has(kSuiteDatacenter))
        return "Datacenter Edition";
      if (has(kSuiteEnterprise))
        return "Enterprise Edition";
      if (has(kSuiteBlade))
        return "Web Edition";
      return "Standard Edition";
  }
}

// The pieces are 8-bit texts, widened unit by unit.
void AppendWidened(std::u16string& text, std::string_view piece) {
  // Each byte is zero-extended, so a byte above 0x7F becomes the unit U+0080 to U+00FF and is not
  // decoded as UTF-8.
  for (const char c : piece)
    text.push_back(static_cast<unsigned char>(c));
}

// One value of an os-release line: quoted with " (backslash escapes) or ', or bare.
std::string UnquoteValue(std::string_view value) {
  // Single quotes are stripped with no escape handling: 'a\b' gives a\b. Shorter or unquoted
  // values come back as they stand.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    return std::string(value);
  std::string text;
  value = value.substr(1, value.size() - 2);
  // A backslash is dropped and the next character kept, so "a\"b" gives a"b; a trailing backslash
  // has no successor and stays.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size())
      ++i;
    text.push_back(value[i]);
  }
  return text;
}

// The first line that starts with the key directly followed by '=' wins, so NAME never matches
// PRETTY_NAME=; a CR before LF is ignored, and no match gives empty text.
std::string OsReleaseValue(std::string_view osRelease, std::string_view key) {
  while (!osRelease.empty()) {
    const std::size_t end = std::min(osRelease.find('\n'), osRelease.size());
    std::string_view line = osRelease.substr(0, end);
    osRelease.remove_prefix(std::min(end + 1, osRelease.size()));
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return UnquoteValue(line.substr(key.size() + 1));
  }
  return {};
}

// An empty PRETTY_NAME counts as absent. NAME=Sample with VERSION="2" gives Sample 2; without
// NAME, VERSION is ignored for uname's system name, which may be empty.
std::string SystemName(const PosixSystemFacts& facts) {
  if (std::string pretty = OsReleaseValue(facts.osRelease, "PRETTY_NAME"); !pretty.empty())
    return pretty;
  std::string name = OsReleaseValue(facts.osRelease, "NAME");
  const std::string version = OsReleaseValue(facts.osRelease, "VERSION");
  if (name.empty())
    return facts.systemName;
  return version.empty() ? name : name + ' ' + version;
}

// Any machine name containing 64, such as x86_64 or aarch64, or exactly s390x, is 64-bit; i686 or
// armv7l give 32-bit.
std::string_view WordSize(std::string_view machine) {
  return machine.find("64") != std::string_view::npos || machine == "s390x" ? "64-bit" : "32-bit";
}

}  // namespace

// Parts are appended in a fixed order: family name (6.0, 6.1), edition, the 5.x names, service
// pack, build, word size. Non-NT platforms and majors up to 4 give nothing.
std::optional<std::u16string> DescribeWindows(const WindowsVersionFacts& facts) {
  if (facts.platformId != kPlatformNt || facts.majorVersion <= 4)
    return std::nullopt;
  const bool workstation = facts.productType == kWorkstation;
  const auto has = [&](std::uint16_t bit) { return (facts.suiteMask & bit) != 0; };
  const auto version = [&](std::uint32_t major, std::uint32_t minor) {
    return facts.majorVersion == major && facts.minorVersion == minor;
  };

  std::u16string text = u"Microsoft ";
  if (version(6, 0))
    AppendWidened(text, workstation ? "Windows Vista " : "Windows Server 2008 ");
  if (version(6, 1))
    AppendWidened(text, workstation ? "Windows 7 " : "Windows Server 2008 R2 ");
  // This is appended for any version once product info exists: 6.1 on a workstation with kind 48
  // gives Microsoft Windows 7 Professional.
  if (facts.productInfoAvailable)
    AppendWidened(text, EditionOfProductKind(facts.productKind));
  if (version(5, 2)) {
    AppendWidened(text, ServerName2003(facts));
    if (!workstation)
      AppendWidened(text, ServerEdition2003(facts));
  }
  if (version(5, 1)) {
    AppendWidened(text, "Windows XP ");
    AppendWidened(text, has(kSuitePersonal) ? "Home Edition" : "Professional");
  }
  if (version(5, 0)) {
    AppendWidened(text, "Windows 2000 ");
    if (workstation)
      AppendWidened(text, "Professional");
    else if (has(kSuiteDatacenter))
      AppendWidened(text, "Datacenter Server");
    else if (has(kSuiteEnterprise))
      AppendWidened(text, "Advanced Server");
    else
      AppendWidened(text, "Server");
  }
  if (!facts.servicePack.empty()) {
    text += u' ';
    AppendWidened(text, facts.servicePack);
  }
  AppendWidened(text, " (build " + std::to_string(facts.buildNumber) + ")");
  if (facts.majorVersion >= 6) {
    if (facts.processorArchitecture == kArchitectureX64)
      AppendWidened(text, ", 64-bit");
    if (facts.processorArchitecture == kArchitectureX86)
      AppendWidened(text, ", 32-bit");
  }
  return text;
}

std::optional<std::u16string> DescribePosix(const PosixSystemFacts& facts) {
  std::string text = SystemName(facts);
  if (!facts.kernelRelease.empty()) {
    if (!text.empty())
      text += ' ';
    text += "(kernel " + facts.kernelRelease;
    if (!facts.machine.empty())
      text += ", " + facts.machine + ", " + std::string(WordSize(facts.machine));
    text += ')';
  }
  if (text.empty())
    return std::nullopt;
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

// With size 1 the text is empty but the result is true. With size 4 and five units, three fit; if
// the third is a high surrogate, only two are kept.
bool CopyBounded(const std::u16string& text, char16_t* buffer, std::size_t size) {
  if (size == 0)
    return false;
  std::size_t length = std::min(text.size(), size - 1);
  // Never leave half of a surrogate pair at the cut.
  if (length < text.size() && length > 0 && QChar::isHighSurrogate(text[length - 1]))
    --length;
  std::copy_n(text.data(), length, buffer);
  buffer[length] = u'\0';
  return true;
}

}  // namespace quelin
