#pragma once
// Runs a system program (resolvconf, ip) from the tunnel's scripts: an argument vector, an
// optional text on its standard input, its output collected, all within a bound.

#include <optional>
#include <string>
#include <vector>

namespace quelin {

struct ProgramResult {
  int exitCode = -1;   // -1: it could not be started or did not finish in time
  std::string output;  // standard output and error, or the reason it did not run
};

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input = {});

// The first of the paths that is an executable file, or nullopt.
std::optional<std::string> FirstExecutable(const std::vector<std::string>& candidates);

}  // namespace quelin
