// Start-up of the client against a bare Qt dialog: time from exec to the window on screen, and
// the peak resident memory of the whole run. Prints the two side by side.
//
// Usage: startup_bench [runs]   (default 7). Under X11 run it with a display, for example
// `xvfb-run -a build/bench/startup_bench`; without one the programs use Qt's offscreen platform.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kShowBound = std::chrono::seconds(20);
constexpr auto kExitBound = std::chrono::seconds(10);

struct Run {
  std::optional<double> shownMs;  // empty: the window did not show within the bound
  long peakRssKiB = 0;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for the child within the bound, killing it when it does not end; its resource use.
rusage Reap(pid_t child) {
  rusage usage{};
  const auto deadline = Clock::now() + kExitBound;
  int status = 0;
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() >= deadline) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    poll(nullptr, 0, 10);
  }
  return usage;
}

Run StartOnce(const char* program) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    // Qt's start-up chatter would break up the table.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);

  Run run;
  std::string output;
  const auto deadline = started + kShowBound;
  pollfd readable{out[0], POLLIN, 0};
  while (output.find("window shown\n") == std::string::npos &&
         poll(&readable, 1, RemainingMs(deadline)) > 0) {
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  if (output.find("window shown\n") != std::string::npos) {
    run.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }
  kill(child, SIGTERM);  // the client closes the normal way; the bare dialog just ends
  run.peakRssKiB = Reap(child).ru_maxrss;
  close(out[0]);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Summary {
  const char* name;
  std::vector<double> shownMs;
  std::vector<double> peakMiB;
  int notShown = 0;
};

Summary Measure(const char* name, const char* program, int runs) {
  Summary summary{name, {}, {}, 0};
  StartOnce(program);  // warms the file cache; not counted
  for (int i = 0; i < runs; ++i) {
    const Run run = StartOnce(program);
    if (run.shownMs) {
      summary.shownMs.push_back(*run.shownMs);
    } else {
      ++summary.notShown;
    }
    summary.peakMiB.push_back(static_cast<double>(run.peakRssKiB) / 1024.0);
  }
  return summary;
}

void Print(const Summary& s) {
  const auto [shortest, longest] = std::minmax_element(s.shownMs.begin(), s.shownMs.end());
  std::printf("%-16s %10.1f %10.1f %10.1f %14.1f", s.name, Median(s.shownMs),
              s.shownMs.empty() ? 0 : *shortest, s.shownMs.empty() ? 0 : *longest,
              Median(s.peakMiB));
  if (s.notShown)
    std::printf("   (%d runs never showed a window)", s.notShown);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("No display: both programs use Qt's offscreen platform.\n");
  }
  setenv("QUELIN_REPORT_SHOWN", "1", 1);
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  std::printf("Start-up, %d runs each, after one warm-up run (%s %s)\n", runs,
              platform ? "platform" : "display",
              platform  ? platform
              : display ? display
                        : "?");
  std::printf("%-16s %10s %10s %10s %14s\n", "program", "median ms", "min ms", "max ms",
              "peak RSS MiB");
  Print(Measure("quelin", QUELIN_PROGRAM, runs));
  Print(Measure("minimal dialog", MINIMAL_DIALOG_PROGRAM, runs));
  return 0;
}
