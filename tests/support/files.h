#pragma once
// Small file helpers for tests' own set-ups: whole-file reads and writes, and names unique on
// the machine for things a test creates (folders, namespaces, interfaces).

#include <filesystem>
#include <string>

namespace quelin::testing {

// The file's whole text; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's text and sets its mode; throws std::runtime_error when it cannot write.
void WriteFile(const std::filesystem::path& path, const std::string& text,
               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
// Unique among the calls of this process and of every other process on the machine; short
// enough for interface names (15 characters) with one letter added when `prefix` has two.
std::string UniqueName(const std::string& prefix);

}  // namespace quelin::testing
