/*
 * Table tests for the system description: DescribeWindows builds one line of text from
 * WindowsVersionFacts, DescribePosix builds it from os-release text and uname fields, CopyBounded
 * copies text into a fixed char16_t buffer, and DescribeOperatingSystem describes the running
 * machine. Windows facts come from Nt and are then layered with WithProductKind, WithServicePack
 * and WithSuite, each returning a changed copy. No description is std::nullopt, expected for a
 * major version of 4 and for a platform id other than the 2 that Nt sets.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/system_description.h"

namespace quelin {
namespace {

constexpr std::uint16_t kX86 = 0;
constexpr std::uint16_t kItanium = 6;
constexpr std::uint16_t kX64 = 9;
constexpr std::uint8_t kWorkstation = 1;
constexpr std::uint8_t kServer = 3;

// The product kind, service pack and suite are left at their defaults unless a With helper adds
// them.
WindowsVersionFacts Nt(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                       std::uint8_t productType, std::uint16_t architecture) {
  WindowsVersionFacts facts;
  facts.majorVersion = major;
  facts.minorVersion = minor;
  facts.buildNumber = build;
  facts.platformId = 2;
  facts.productType = productType;
  facts.processorArchitecture = architecture;
  return facts;
}

WindowsVersionFacts WithProductKind(WindowsVersionFacts facts, std::uint32_t kind) {
  // Marks the product kind as present along with its value; only major-6 cases use it.
  facts.productInfoAvailable = true;
  facts.productKind = kind;
  return facts;
}

WindowsVersionFacts WithServicePack(WindowsVersionFacts facts, std::string servicePack) {
  facts.servicePack = std::move(servicePack);
  return facts;
}

WindowsVersionFacts WithSuite(WindowsVersionFacts facts, std::uint16_t suite,
                              bool secondRelease = false) {
  facts.suiteMask = suite;
  facts.secondRelease = secondRelease;
  return facts;
}

TEST(DescribeWindowsTest, Table) {
  struct Case {
    const char* name;
    WindowsVersionFacts facts;
    std::optional<std::u16string> expected;
  };
  // Word size is expected only for major-6 results and not on Itanium; the 5.x results end at the
  // build.
  const std::vector<Case> cases = {
      {"Windows 7 Professional with a service pack",
       WithServicePack(WithProductKind(Nt(6, 1, 7601, kWorkstation, kX64), 48), "Service Pack 1"),
       u"Microsoft Windows 7 Professional Service Pack 1 (build 7601), 64-bit"},
      {"6.2 has no version name", WithProductKind(Nt(6, 2, 9200, kWorkstation, kX64), 48),
       u"Microsoft Professional (build 9200), 64-bit"},
      {"XP Professional, no word size before 6",
       WithServicePack(Nt(5, 1, 2600, kWorkstation, kX86), "Service Pack 3"),
       u"Microsoft Windows XP Professional Service Pack 3 (build 2600)"},
      {"XP Home", WithSuite(Nt(5, 1, 2600, kWorkstation, kX86), 0x0200),
       u"Microsoft Windows XP Home Edition (build 2600)"},
      {"Server 2003 R2 Enterprise on x86",
       WithServicePack(WithSuite(Nt(5, 2, 3790, kServer, kX86), 0x0002, true), "Service Pack 2"),
       u"Microsoft Windows Server 2003 R2, Enterprise Edition Service Pack 2 (build 3790)"},
      {"Storage Server runs into the edition", WithSuite(Nt(5, 2, 3790, kServer, kX86), 0x2000),
       u"Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
      {"XP x64 is a 5.2 workstation", Nt(5, 2, 3790, kWorkstation, kX64),
       u"Microsoft Windows XP Professional x64 Edition (build 3790)"},
      {"Server 2003 Datacenter on Itanium", WithSuite(Nt(5, 2, 3790, kServer, kItanium), 0x0082),
       u"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
      {"Server 2003 Standard x64", Nt(5, 2, 3790, kServer, kX64),
       u"Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
      {"Server 2003 Web", WithSuite(Nt(5, 2, 3790, kServer, kX86), 0x0400),
       u"Microsoft Windows Server 2003, Web Edition (build 3790)"},
      {"2000 Advanced Server", WithSuite(Nt(5, 0, 2195, kServer, kX86), 0x0002),
       u"Microsoft Windows 2000 Advanced Server (build 2195)"},
      {"Server 2008 Datacenter, 32-bit", WithProductKind(Nt(6, 0, 6001, kServer, kX86), 8),
       u"Microsoft Windows Server 2008 Datacenter Edition (build 6001), 32-bit"},
      {"Vista, product kind outside the table adds nothing",
       WithProductKind(Nt(6, 0, 6000, kWorkstation, kX64), 5),
       u"Microsoft Windows Vista  (build 6000), 64-bit"},
      {"Itanium on 6 has no word size", WithProductKind(Nt(6, 1, 7600, kServer, kItanium), 15),
       u"Microsoft Windows Server 2008 R2 Enterprise Edition for Itanium-based Systems (build "
       u"7600)"},
      {"NT 4 is not described", Nt(4, 0, 1381, kWorkstation, kX86), std::nullopt},
      {"not the NT family",
       [] {
         WindowsVersionFacts facts = Nt(5, 1, 2600, kWorkstation, kX86);
         // Only the platform id differs from the described XP case, so the nullopt turns on the id
         // check alone.
         facts.platformId = 1;
         return facts;
       }(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeWindows(c.facts), c.expected);
  }
}

TEST(DescribePosixTest, Table) {
  struct Case {
    const char* name;
    PosixSystemFacts facts;
    std::optional<std::u16string> expected;
  };
  // Carries PRETTY_NAME as well as NAME and VERSION; the expected text uses PRETTY_NAME.
  const std::string debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n";
  // Fields are the os-release text, system name, release and machine, going by the expected text.
  // Word size follows the machine: x86_64, aarch64 and s390x give 64-bit, armv7l and i686 give
  // 32-bit. Values may be in single or double quotes with backslash escapes, and lines may end in
  // CRLF.
  const std::vector<Case> cases = {
      {"pretty name and kernel",
       {debian, "Linux", "6.1.0-18-amd64", "x86_64"},
       u"Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64, x86_64, 64-bit)"},
      {"name and version without a pretty name",
       {"NAME=Alpine\r\nVERSION='3.19 edge'\r\n", "Linux", "6.6.1", "armv7l"},
       u"Alpine 3.19 edge (kernel 6.6.1, armv7l, 32-bit)"},
      {"pretty name is not matched by a longer key",
       {"PRETTY_NAME_X=no\n# PRETTY_NAME=no\nNAME=\"Fedora \\\"Linux\\\"\"\n", "Linux", "6.7",
        "aarch64"},
       u"Fedora \"Linux\" (kernel 6.7, aarch64, 64-bit)"},
      {"UTF-8 name",
       {"PRETTY_NAME=\"Système Ωmega\"", "Linux", "5.10", "s390x"},
       u"Système Ωmega (kernel 5.10, s390x, 64-bit)"},
      {"no os-release: the kernel's system name",
       {"", "Linux", "6.1.0", "i686"},
       u"Linux (kernel 6.1.0, i686, 32-bit)"},
      {"no uname", {debian, "", "", ""}, u"Debian GNU/Linux 12 (bookworm)"},
      {"nothing readable", {"", "", "", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribePosix(c.facts), c.expected);
  }
}

TEST(CopyBoundedTest, CutsToTheBufferAndKeepsItTerminated) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t size;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"fits", u"Linux", 8, u"Linux"},
      {"exactly fits with the zero", u"Linux", 6, u"Linux"},
      {"cut", u"Linux", 4, u"Lin"},
      {"never half a surrogate pair", u"ab𝄞", 4, u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with '#' so any write at or beyond c.size shows at buffer[c.size]; 16 units leave
    // room for every case.
    std::array<char16_t, 16> buffer;
    buffer.fill(u'#');
    // The size counts the terminating zero: "Linux" needs 6, and size 4 leaves room for 3 units.
    // "ab𝄞" is four units ending in a surrogate pair, so 3 units would split the pair and only
    // "ab" is kept.
    ASSERT_TRUE(CopyBounded(c.text, buffer.data(), c.size));
    EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    EXPECT_EQ(buffer[c.size], u'#') << "wrote past the buffer";
  }
  std::array<char16_t, 1> untouched{u'#'};
  // A size of 0 leaves no room even for the zero, so the call fails and writes nothing.
  EXPECT_FALSE(CopyBounded(u"Linux", untouched.data(), 0));
  EXPECT_EQ(untouched[0], u'#');
}

TEST(DescribeOperatingSystemTest, DescribesThisMachine) {
  std::array<char16_t, 4096> buffer{};
  ASSERT_TRUE(DescribeOperatingSystem(buffer.data(), buffer.size()));
  const std::u16string text(buffer.data());
  EXPECT_NE(text.find(u"(kernel "), std::u16string::npos);
  // The text ends with the parenthesis that closes the kernel details, which the machine's uname
  // supplies.
  EXPECT_EQ(text.back(), u')');
}

}  // namespace
}  // namespace quelin
