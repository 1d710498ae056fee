// Hive files: a person may edit them, so any text must parse or fail with a line and a reason.
// What parses must come back the same after being written out and read again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/reg_file.h"

namespace {

void CheckRoundTrip(std::string_view text, quelin::RegRoot root) {
  const quelin::RegParseResult parsed = quelin::ParseRegFile(text, root);
  if (!parsed.ok()) {
    if (parsed.errorLine < 0 || parsed.error.empty())
      std::abort();
    return;
  }
  const std::string written = quelin::FormatRegFile(parsed.hive, root);
  const quelin::RegParseResult reread = quelin::ParseRegFile(written, root);
  if (!reread.ok()) {
    std::fprintf(stderr, "written hive does not parse: line %d: %s\n%s\n", reread.errorLine,
                 reread.error.c_str(), written.c_str());
    std::abort();
  }
  if (quelin::FormatRegFile(reread.hive, root) != written) {
    std::fprintf(stderr, "written hive reads back differently:\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(text, quelin::RegRoot::LocalMachine);
  CheckRoundTrip(text, quelin::RegRoot::CurrentUser);
  return 0;
}
