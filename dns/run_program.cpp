/*
 * Starts a program with its output collected and feeds it the whole input. It then reads the
 * output to end of file under one 15-second deadline, killing the program if the deadline passes.
 * FirstExecutable picks a program path from a list.
 */
#include "dns/run_program.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.h"

namespace quelin {

namespace {

// resolvconf runs its update scripts; a hung one must not hold openvpn's start for long.
constexpr std::chrono::seconds kBound{15};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input) {
  ProgramResult result;
  auto process =
      Process::Start({arguments.front(), arguments, {}, std::nullopt, true}, result.output);
  if (!process)
    return result;
  // Small texts: the whole input fits the pipe, so writing before reading cannot dead-lock.
  if (!input.empty())
    process->Write(input.data(), input.size());
  // Closing the input tells the program that no more input comes, so a program that reads its
  // standard input to the end can finish.
  process->CloseInputWriter();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    // The bound covers the whole run, not each read: if the first output arrives after 10 s, the
    // next poll gets about 5000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd reader{process->OutputReader(), POLLIN, 0};
    // A poll error and a timeout are treated alike, and exitCode stays -1.
    if (left.count() <= 0 || poll(&reader, 1, static_cast<int>(left.count())) <= 0) {
      process->Signal(SIGKILL);
      process->WaitForExit(kBound);
      result.output += arguments.front() + " did not finish in time";
      return result;
    }
    char buffer[4096];
    const long got = process->Read(buffer, sizeof buffer);
    if (got <= 0)
      break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  if (process->WaitForExit(kBound))
    result.exitCode = process->ExitCode().value_or(-1);
  return result;
}

std::optional<std::string> FirstExecutable(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace quelin
