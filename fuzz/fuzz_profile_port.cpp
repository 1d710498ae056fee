// An OpenVPN profile read for its transport and port. GetPort reads a file, so each input is
// written to a fresh temporary file and removed afterwards.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/profile_port.h"
#include "catalogue/text.h"
#include "fuzz/drop_log_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool logDropped = quelin::fuzz::DropLogLines();
  (void)logDropped;

  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::string path = (folder / "quelin-fuzz-profile-XXXXXX").string();
  const int file = mkstemp(path.data());
  if (file < 0)
    std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = write(file, data + written, size - written);
    if (count <= 0)
      std::abort();
    written += static_cast<std::size_t>(count);
  }
  close(file);

  const std::string name = std::filesystem::path(path).filename().string();
  quelin::GetPort(quelin::FromUtf8(name), folder);
  unlink(path.c_str());
  return 0;
}
