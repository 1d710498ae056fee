#pragma once
// Child processes with their standard streams on pipes.
//
// A program is started with an argument vector (never through a shell) in a working folder. Its
// standard input is the read end of one pipe; its standard output and error both go to the write
// end of a second pipe. The parent's ends are close-on-exec, and the child gets no descriptor
// other than 0, 1 and 2, so a child (or a script it starts) cannot hold the engine's pipes open.
// A start that fails (missing program, not executable, bad folder) is an error with the system's
// reason, never a child that exits at once.
//
// Left out from Windows: console windows and startup flags (no meaning here); priority classes
// become a nice value. The parent's ends are plain blocking descriptors; each end is used by one
// thread at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelin {

struct ProcessSpec {
  std::string program;  // path of the executable; no PATH search
  // The child's argument vector, argv[0] included; empty: just the program.
  std::vector<std::string> arguments;
  std::string workingFolder;  // empty: the caller's
  // Best effort: a value the user may not set (below the current one, without privilege) is
  // left out rather than failing the start.
  std::optional<int> niceValue;
  // false: the standard streams are /dev/null, for children whose output nobody reads.
  bool pipes = true;
  // true: the child gets SIGTERM when the client ends, however it ends (a crash, SIGKILL), so that
  // nothing it holds (a tunnel) is left behind owned by nobody.
  bool endWithClient = false;
};

// Blocking read from a descriptor, retried when a signal interrupts it: the bytes read, 0 at end
// of data, -1 with errno set on failure.
long ReadPipe(int fd, void* buffer, std::size_t size);
// Writes all bytes. false with errno set on failure, EPIPE when the reader has gone; never raises
// SIGPIPE, so a child that exits cannot kill the client.
bool WritePipe(int fd, const void* data, std::size_t size);
// Closes the descriptor when it is one (>= 0) and sets it to -1.
void ClosePipe(int& fd);

// A child's output pipe, read while the child itself is watched: a program the child left behind
// (a script's background job) may hold the pipe open long after the child has ended. Reads block
// until bytes arrive, the pipe closes or the child ends; once the child has ended only what the
// pipe held at that moment is returned, then end of data. One reader thread at a time.
class ChildOutputPipe {
 public:
  // exitWatch: the child's process descriptor (Process::ExitWatch), or -1 to watch the pipe alone.
  explicit ChildOutputPipe(int pipe, int exitWatch = -1) : pipe_(pipe), exitWatch_(exitWatch) {}

  // As ReadPipe: the bytes read, 0 at end of data (the pipe closed, or the child ended and what it
  // left has been read), -1 with errno set on failure. With a wait: -1 with errno ETIMEDOUT when
  // nothing of that happened within it, so that the reader can look at other things meanwhile.
  long Read(void* buffer, std::size_t size,
            std::optional<std::chrono::milliseconds> wait = std::nullopt);

 private:
  const int pipe_;
  const int exitWatch_;
  // Once the child has ended: how much of what the pipe held then is still to be read.
  std::optional<std::size_t> leftAfterExit_;
};

class Process {
 public:
  // nullptr with error set to a sentence naming the program or folder and the reason.
  static std::unique_ptr<Process> Start(const ProcessSpec& spec, std::string& error);

  // Closes the ends still held and reaps the child when it has ended. A child still running is
  // left running (a script outlives its wait); it is reaped only by a later wait.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Id() const { return pid_; }
  // Readable once the child has ended (reaped or not); for ChildOutputPipe and poll.
  int ExitWatch() const { return pidFd_; }

  // The parent's ends; -1 once closed or released, or when started without pipes.
  int OutputReader() const { return outputReader_; }
  int InputWriter() const { return inputWriter_; }
  // Hands an end over to the caller, who closes it from then on.
  int ReleaseOutputReader();
  int ReleaseInputWriter();

  long Read(void* buffer, std::size_t size) { return ReadPipe(outputReader_, buffer, size); }
  bool Write(const void* data, std::size_t size) { return WritePipe(inputWriter_, data, size); }
  void CloseOutputReader() { ClosePipe(outputReader_); }
  void CloseInputWriter() { ClosePipe(inputWriter_); }

  // Sends a signal; after the child has been reaped it is refused (false, errno ESRCH) and can
  // never reach another process that got the same id.
  bool Signal(int signal);

  // Non-blocking: whether the child has ended (reaping it when it has).
  bool HasEnded();
  // Waits at most the time-out for the child to end; true when it has.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // The exit code once ended: the code the child passed to exit, or 128 + the signal that ended
  // it, as the shell reports it; nullopt while it runs.
  std::optional<int> ExitCode();

 private:
  Process(pid_t pid, int pidFd, int outputReader, int inputWriter);
  bool ReapLocked(bool block);

  const pid_t pid_;
  const int pidFd_;  // refers to this child only, even after its id is reused
  int outputReader_;
  int inputWriter_;
  std::mutex stateLock_;  // HasEnded, WaitForExit and ExitCode may run on different threads
  std::optional<int> exitCode_;
};

}  // namespace quelin
