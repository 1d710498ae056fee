#pragma once
// Runs a program of a test's own set-up (ip, a rig script, nmcli) with an argument vector and
// collects its combined output, within a bound: a command that hangs is killed and reported,
// never waited for forever.

#include <string>
#include <vector>

namespace quelin::testing {

struct CommandResult {
  int exitCode;
  std::string output;
};

// Throws std::runtime_error when the program cannot start or does not finish in time.
CommandResult Run(const std::vector<std::string>& arguments);
// As Run; a non-zero exit is an error too, naming the command and its output.
std::string RunChecked(const std::vector<std::string>& arguments);

}  // namespace quelin::testing
