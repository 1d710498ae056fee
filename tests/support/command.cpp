#include "tests/support/command.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "platform/process.h"

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommandBound = 60s;

}  // namespace

CommandResult Run(const std::vector<std::string>& arguments) {
  std::string error;
  auto process = Process::Start({arguments.front(), arguments, {}, std::nullopt, true}, error);
  if (!process)
    throw std::runtime_error(error);
  process->CloseInputWriter();
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kCommandBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd reader{process->OutputReader(), POLLIN, 0};
    if (left.count() <= 0 || poll(&reader, 1, static_cast<int>(left.count())) == 0) {
      process->Signal(SIGKILL);
      process->WaitForExit(5s);
      throw std::runtime_error(arguments.front() + " did not finish in time");
    }
    char buffer[4096];
    const long got = process->Read(buffer, sizeof buffer);
    if (got <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  if (!process->WaitForExit(kCommandBound)) {
    process->Signal(SIGKILL);
    throw std::runtime_error(arguments.front() + " did not exit");
  }
  return {process->ExitCode().value_or(-1), output};
}

std::string RunChecked(const std::vector<std::string>& arguments) {
  CommandResult result = Run(arguments);
  if (result.exitCode != 0) {
    std::string line;
    for (const auto& argument : arguments)
      line += argument + ' ';
    throw std::runtime_error(line + "failed (" + std::to_string(result.exitCode) +
                             "): " + result.output);
  }
  return result.output;
}

}  // namespace quelin::testing
