#pragma once
// One line naming the operating system, logged at start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quelin {

// Writes the description into `buffer` (at most `size` UTF-16 units with the terminating zero;
// a longer text is cut). False, with the buffer untouched, when the system cannot be described.
// Linux: "<os-release name> (kernel <release>, <machine>, <32|64>-bit)".
bool DescribeOperatingSystem(char16_t* buffer, std::size_t size);

// What Windows reports about itself, as read by the Windows build.
struct WindowsVersionFacts {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformId = 0;  // 2: the NT family
  std::string servicePack;       // 8-bit, may be empty
  std::uint16_t suiteMask = 0;
  std::uint8_t productType = 0;             // 1: workstation, anything else: server
  std::uint16_t processorArchitecture = 0;  // 0 x86, 6 Itanium, 9 x64
  bool productInfoAvailable = false;        // kernel32 exports GetProductInfo
  std::uint32_t productKind = 0;
  bool secondRelease = false;  // the Windows Server 2003 R2 metric
};

// The Windows text, for example "Microsoft Windows 7 Professional Service Pack 1 (build 7601),
// 64-bit"; nothing for systems older than the NT 5 family.
std::optional<std::u16string> DescribeWindows(const WindowsVersionFacts& facts);

// What a POSIX system reports about itself. Empty texts were not readable.
struct PosixSystemFacts {
  std::string osRelease;      // contents of os-release
  std::string systemName;     // uname: sysname
  std::string kernelRelease;  // uname: release
  std::string machine;        // uname: machine
};

std::optional<std::u16string> DescribePosix(const PosixSystemFacts& facts);

// Copies `text` into `buffer` of `size` units, cut to fit and zero-terminated. False when
// `size` is 0.
bool CopyBounded(const std::u16string& text, char16_t* buffer, std::size_t size);

}  // namespace quelin
