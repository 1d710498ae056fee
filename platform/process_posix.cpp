#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace quelin {

namespace {

// What the child reports through the error pipe when it cannot reach exec.
enum class ChildStep : int { Streams, Folder, Exec };

struct ChildFailure {
  ChildStep step;
  int error;
};

// Everything the child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing is allocated there.
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* folder;  // null: stay in the caller's folder
  const int* niceValue;
  int stdinSource;
  int stdoutSource;
  int failureReport;
  int highestDescriptor;
  pid_t client;  // the client's pid when the child is to end with it, else 0
};

[[noreturn]] void ReportAndExit(int failureReport, ChildStep step) {
  const ChildFailure failure{step, errno};
  ssize_t ignored = write(failureReport, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Keeps fd out of 0..2 so that placing the standard streams cannot overwrite it.
int AboveStandardStreams(int fd) {
  return fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  if (plan.client != 0) {
    // The signal comes when the thread that forked ends, which is why only the forker thread
    // (alive as long as the client) forks such children. A client that ended before this call
    // sends nothing: then the child has a new parent and stops at once.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != plan.client)
      _exit(127);
  }

  // Signal handlers and masks of the client must not reach the new program.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int failureReport = AboveStandardStreams(plan.failureReport);
  if (failureReport < 0)
    ReportAndExit(plan.failureReport, ChildStep::Streams);
  const int stdinSource = AboveStandardStreams(plan.stdinSource);
  const int stdoutSource = AboveStandardStreams(plan.stdoutSource);
  if (stdinSource < 0 || stdoutSource < 0 || dup2(stdinSource, 0) < 0 ||
      dup2(stdoutSource, 1) < 0 || dup2(stdoutSource, 2) < 0)
    ReportAndExit(failureReport, ChildStep::Streams);

  // No other descriptor may survive exec. Marking rather than closing keeps the failure report
  // open until exec succeeds.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= plan.highestDescriptor; ++fd)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (plan.folder && chdir(plan.folder) != 0)
    ReportAndExit(failureReport, ChildStep::Folder);
  if (plan.niceValue)
    setpriority(PRIO_PROCESS, 0, *plan.niceValue);
  execve(plan.program, plan.argv, environ);
  ReportAndExit(failureReport, ChildStep::Exec);
}

// Forks for children that end with the client. The parent-death signal follows the thread that
// forked, and the engine starts runs from threads that end soon after, so those forks are made on
// this one thread, which lives until the process ends. Its state is never destroyed: the thread
// is detached and uses it until then.
class Forker {
 public:
  static Forker& Instance() {
    static Forker* const forker = new Forker;
    return *forker;
  }

  // Forks on the forker thread; the child runs plan. The pid, or -1 with errno set.
  pid_t Fork(const ChildPlan& plan) {
    std::lock_guard oneAtATime(requestLock_);
    std::unique_lock lock(lock_);
    if (!started_) {
      try {
        std::thread([this] { Serve(); }).detach();
      } catch (const std::system_error&) {
        errno = EAGAIN;
        return -1;
      }
      started_ = true;
    }
    plan_ = &plan;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    errno = error_;
    return pid_;
  }

 private:
  void Serve() {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, [this] { return plan_ != nullptr; });
      pid_ = fork();
      if (pid_ == 0)
        RunChild(*plan_);
      error_ = errno;
      plan_ = nullptr;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex requestLock_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool started_ = false;
  const ChildPlan* plan_ = nullptr;
  bool done_ = false;
  pid_t pid_ = -1;
  int error_ = 0;
};

// Called directly: glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
int OpenProcessDescriptor(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::string Reason(int error) {
  return std::strerror(error);
}

std::string DescribeFailure(const ProcessSpec& spec, const ChildFailure& failure) {
  const std::string start = "Cannot start " + spec.program + ": ";
  switch (failure.step) {
    case ChildStep::Folder:
      return start + "the working folder " + spec.workingFolder + " cannot be used (" +
             Reason(failure.error) + ").";
    case ChildStep::Streams:
      return start + "its standard streams could not be set up (" + Reason(failure.error) + ").";
    case ChildStep::Exec:
      break;
  }
  return start + Reason(failure.error) + ".";
}

// The descriptors a start makes, closed on every path unless handed on.
struct StartDescriptors {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int failure[2] = {-1, -1};
  ~StartDescriptors() {
    for (int* fd : {&input[0], &input[1], &output[0], &output[1], &failure[0], &failure[1]})
      ClosePipe(*fd);
  }
};

}  // namespace

long ReadPipe(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(fd, buffer, size);
    if (count >= 0 || errno != EINTR)
      return count;
  }
}

bool WritePipe(int fd, const void* data, std::size_t size) {
  // SIGPIPE is held back on this thread during the write and a SIGPIPE the write raised is taken
  // away before the mask is restored; the failure then shows only as EPIPE.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);

  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  bool written = true;
  while (left > 0) {
    const ssize_t count = write(fd, next, left);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      written = false;
      break;
    }
    next += count;
    left -= static_cast<std::size_t>(count);
  }

  const int writeError = errno;
  if (!written && writeError == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec noWait{};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  errno = writeError;
  return written;
}

long ChildOutputPipe::Read(void* buffer, std::size_t size,
                           std::optional<std::chrono::milliseconds> wait) {
  if (!leftAfterExit_ && (exitWatch_ >= 0 || wait)) {
    pollfd ready[2] = {{pipe_, POLLIN, 0}, {exitWatch_, POLLIN, 0}};
    const int timeout =
        wait ? static_cast<int>(std::clamp<long long>(wait->count(), 0, INT_MAX)) : -1;
    int count;
    do {
      count = poll(ready, exitWatch_ >= 0 ? 2 : 1, timeout);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
      return -1;
    if (count == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (exitWatch_ >= 0 && (ready[1].revents & POLLIN) != 0) {
      // What the child wrote is in the pipe by the time it has ended; later bytes are another
      // program's.
      int queued = 0;
      if (ioctl(pipe_, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
      leftAfterExit_ = static_cast<std::size_t>(queued);
    }
  }
  if (leftAfterExit_) {
    if (*leftAfterExit_ == 0)
      return 0;
    size = std::min(size, *leftAfterExit_);
  }
  const long count = ReadPipe(pipe_, buffer, size);
  if (leftAfterExit_ && count > 0)
    *leftAfterExit_ -= static_cast<std::size_t>(count);
  return count;
}

void ClosePipe(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

std::unique_ptr<Process> Process::Start(const ProcessSpec& spec, std::string& error) {
  std::vector<std::string> arguments = spec.arguments;
  if (arguments.empty())
    arguments.push_back(spec.program);
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  StartDescriptors fds;
  const std::string cannotStart = "Cannot start " + spec.program + ": ";
  if (spec.pipes) {
    if (pipe2(fds.input, O_CLOEXEC) != 0 || pipe2(fds.output, O_CLOEXEC) != 0) {
      error = cannotStart + "no pipe could be made (" + Reason(errno) + ").";
      return nullptr;
    }
  } else {
    fds.input[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    fds.output[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fds.input[0] < 0 || fds.output[1] < 0) {
      error = cannotStart + "/dev/null could not be opened (" + Reason(errno) + ").";
      return nullptr;
    }
  }
  if (pipe2(fds.failure, O_CLOEXEC) != 0) {
    error = cannotStart + "no pipe could be made (" + Reason(errno) + ").";
    return nullptr;
  }

  rlimit openFiles{};
  getrlimit(RLIMIT_NOFILE, &openFiles);
  const int niceValue = spec.niceValue.value_or(0);
  const ChildPlan plan{spec.program.c_str(),
                       argv.data(),
                       spec.workingFolder.empty() ? nullptr : spec.workingFolder.c_str(),
                       spec.niceValue ? &niceValue : nullptr,
                       fds.input[0],
                       fds.output[1],
                       fds.failure[1],
                       static_cast<int>(std::min<rlim_t>(openFiles.rlim_cur, 1 << 20)),
                       spec.endWithClient ? getpid() : 0};

  const pid_t pid = spec.endWithClient ? Forker::Instance().Fork(plan) : fork();
  if (pid < 0) {
    error = cannotStart + "no process could be made (" + Reason(errno) + ").";
    return nullptr;
  }
  if (pid == 0)
    RunChild(plan);

  // The child's ends live on in the child only; closing the report's write end here lets the
  // read below end as soon as exec has closed the child's copy.
  ClosePipe(fds.input[0]);
  ClosePipe(fds.output[1]);
  ClosePipe(fds.failure[1]);
  ChildFailure failure{};
  const long reported = ReadPipe(fds.failure[0], &failure, sizeof failure);
  if (reported != 0) {
    waitpid(pid, nullptr, 0);
    if (reported != static_cast<long>(sizeof failure))
      failure = {ChildStep::Exec, reported < 0 ? errno : EIO};
    error = DescribeFailure(spec, failure);
    return nullptr;
  }

  const int pidFd = OpenProcessDescriptor(pid);
  if (pidFd < 0) {
    error = cannotStart + "the started process cannot be watched (" + Reason(errno) + ").";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  std::unique_ptr<Process> process(new Process(pid, pidFd, fds.output[0], fds.input[1]));
  fds.output[0] = -1;
  fds.input[1] = -1;
  return process;
}

Process::Process(pid_t pid, int pidFd, int outputReader, int inputWriter)
    : pid_(pid), pidFd_(pidFd), outputReader_(outputReader), inputWriter_(inputWriter) {}

Process::~Process() {
  ClosePipe(outputReader_);
  ClosePipe(inputWriter_);
  HasEnded();
  close(pidFd_);
}

int Process::ReleaseOutputReader() {
  const int fd = outputReader_;
  outputReader_ = -1;
  return fd;
}

int Process::ReleaseInputWriter() {
  const int fd = inputWriter_;
  inputWriter_ = -1;
  return fd;
}

bool Process::Signal(int signal) {
  return syscall(SYS_pidfd_send_signal, pidFd_, signal, nullptr, 0) == 0;
}

bool Process::ReapLocked(bool block) {
  if (exitCode_)
    return true;
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid_)
    return false;
  exitCode_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

bool Process::HasEnded() {
  std::lock_guard lock(stateLock_);
  return ReapLocked(false);
}

bool Process::WaitForExit(std::chrono::milliseconds timeout) {
  if (HasEnded())
    return true;
  // The process descriptor becomes readable when the child ends; the wait holds no lock so that
  // other threads can still ask.
  pollfd ended{pidFd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(&ended, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    if (ready > 0) {
      std::lock_guard lock(stateLock_);
      return ReapLocked(true);
    }
    if (ready == 0 || errno != EINTR)
      return HasEnded();
  }
}

std::optional<int> Process::ExitCode() {
  std::lock_guard lock(stateLock_);
  ReapLocked(false);
  return exitCode_;
}

}  // namespace quelin
