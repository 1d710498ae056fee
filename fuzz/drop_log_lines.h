#pragma once
// The client logs beside its executable. A fuzz run would grow that file by millions of lines, so
// the targets that log put an empty folder where the file would be: the log then drops each line,
// as it does with any file it cannot open.

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace quelin::fuzz {

inline bool DropLogLines() {
  std::error_code error;
  std::filesystem::create_directory(ExecutableFolder() + "log.txt", error);
  return !error;
}

}  // namespace quelin::fuzz
