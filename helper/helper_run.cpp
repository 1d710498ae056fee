/*
 * Starts the checked launch in a forked child and polls the child's pidfd, the caller's pidfd and
 * a signalfd until openvpn ends. The end signals are blocked before the fork, so one arriving at
 * any moment waits in the signalfd instead of ending the helper. A caller's end or an end signal
 * sends SIGTERM once and starts kOpenVpnEndBound. If openvpn is still running at the deadline it
 * gets SIGKILL, and the child is then reaped.
 */
#include "helper/helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quelin {
namespace {

constexpr const char* kOpenVpnPath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The signals that ask the helper to end; held back for the signalfd while it runs.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecOpenVpn(const OpenVpnLaunch& launch, char* const* argv, const sigset_t& old) {
  // The signal mask survives exec, so without this openvpn would keep the end signals blocked and
  // SIGTERM could not stop it.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  // The helper ignores SIGPIPE for its own sake; openvpn and its scripts start as usual.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, nullptr);
  // openvpn is given the bare profile name, so it must run in the checked profile folder.
  if (fchdir(launch.profileFolder.get()) != 0)
    _exit(127);
  const int folder = launch.socketFolder.get();
  // The folder was opened with O_CLOEXEC. If it already sits at descriptor 3, only that flag is
  // cleared; otherwise dup2 puts a copy at 3 without it.
  if (folder == kSocketFolderFd ? fcntl(folder, F_SETFD, 0) != 0
                                : dup2(folder, kSocketFolderFd) != kSocketFolderFd) {
    _exit(127);
  }
  // Closes descriptors from 4 upward, so that the helper's other descriptors stay out of openvpn.
  syscall(SYS_close_range, kSocketFolderFd + 1, ~0U, 0);
  char* const environment[] = {const_cast<char*>(kOpenVpnPath), nullptr};
  execve(launch.program.c_str(), argv, environment);
  _exit(127);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 1;
}

bool Readable(const pollfd& entry) {
  return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Waits at most bound for the child's pidfd; true when it has ended.
bool WaitForEnd(const UniqueFd& child, std::chrono::milliseconds bound) {
  pollfd entry{child.get(), POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(bound.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

UniqueFd OpenProcessFd(pid_t pid) {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

int RunOpenVpnForCaller(OpenVpnLaunch& launch, const UniqueFd& caller, std::ostream& messages) {
  std::vector<char*> argv;
  // argv points into launch.arguments, which must stay unchanged until the child has exec'd.
  for (std::string& argument : launch.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  const sigset_t endSignals = EndSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &endSignals, &old);
  const UniqueFd signals(signalfd(-1, &endSignals, SFD_CLOEXEC));

  const pid_t pid = fork();
  if (pid == 0)
    ExecOpenVpn(launch, argv.data(), old);
  if (pid < 0) {
    messages << "openvpn could not be started: " << std::strerror(errno) << '\n';
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return 1;
  }
  launch.profileFolder.Reset();
  launch.socketFolder.Reset();
  const UniqueFd child = OpenProcessFd(pid);

  // Once stopping, only openvpn's end is awaited, until the deadline.
  bool stopping = false;
  std::chrono::steady_clock::time_point deadline;
  auto stop = [&](const char* why) {
    if (stopping)
      return;
    stopping = true;
    deadline = std::chrono::steady_clock::now() + kOpenVpnEndBound;
    messages << why << '\n' << std::flush;
    kill(pid, SIGTERM);
  };
  for (;;) {
    pollfd entries[] = {{child.get(), POLLIN, 0},
                        {stopping ? -1 : caller.get(), POLLIN, 0},
                        {signals.get(), POLLIN, 0}};
    int timeout = -1;
    if (stopping) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left to the deadline, never negative: a 10 s bound with 4 s spent gives 6000 ms,
      // and past the deadline poll returns at once.
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = poll(entries, 3, timeout);
    if (ready < 0 && errno == EINTR)
      continue;
    // ready <= 0 ends the loop on a timeout and on any poll error other than EINTR.
    if (ready <= 0 || Readable(entries[0]))
      break;  // ended, or still running after the bound: killed below
    if (Readable(entries[1]))
      stop("The client has ended; openvpn is stopped.");
    if (Readable(entries[2])) {
      signalfd_siginfo info{};
      // Reading consumes the signal so the signalfd does not stay readable. A second signal while
      // stopping does only that, as stop acts once.
      [[maybe_unused]] const ssize_t got = read(signals.get(), &info, sizeof info);
      stop("The helper was asked to end; openvpn is stopped.");
    }
  }
  if (!WaitForEnd(child, std::chrono::milliseconds(0))) {
    messages << "openvpn did not end in time; it is killed.\n" << std::flush;
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ExitCodeOf(status);
}

}  // namespace quelin
