/*
 * Gathers the os-release contents and the uname fields, has DescribePosix word them, and copies
 * the line into the caller's buffer.
 */
#include <fstream>
#include <iterator>

#include <sys/utsname.h>

#include "diagnostics/system_description.h"

namespace quelin {

namespace {

std::string ReadOsRelease() {
  // /etc/os-release is the usual place; /usr/lib/os-release the fallback it may point to.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path, std::ios::binary);
    if (file)
      return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  return {};
}

}  // namespace

bool DescribeOperatingSystem(char16_t* buffer, std::size_t size) {
  PosixSystemFacts facts;
  facts.osRelease = ReadOsRelease();
  // When uname fails, its fields stay empty and os-release alone names the system; the buffer is
  // untouched if nothing is described or size is 0.
  if (utsname names{}; uname(&names) == 0) {
    facts.systemName = names.sysname;
    facts.kernelRelease = names.release;
    facts.machine = names.machine;
  }
  const std::optional<std::u16string> text = DescribePosix(facts);
  return text && CopyBounded(*text, buffer, size);
}

}  // namespace quelin
