/*
 * Whole-file reads and writes for test set-ups, plus names kept unique by the process id and a
 * per-process counter.
 */
#include "tests/support/files.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelin::testing {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text,
               std::filesystem::perms mode) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
  file.close();
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
  std::filesystem::permissions(path, mode);
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> made{0};
  // The pid separates processes and the atomic counter separates calls within one: prefix "ns" in
  // pid 4321 gives "ns4321r0", then "ns4321r1".
  return prefix + std::to_string(getpid()) + "r" + std::to_string(made++);
}

}  // namespace quelin::testing
