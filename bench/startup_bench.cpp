// Start-up of the client against a bare Qt dialog: time from exec to the window on screen, the
// resident memory's high-water mark when the window is on screen, and the peak of the whole run
// (which ends right after: the client's work that starts once its window shows, such as starting
// the server list download, shows in the second; the download itself runs in quelin-fetch, a
// process of its own). Prints them side by side, for the client's later starts, its first start on
// empty settings, and starts whose service host stalls (a local server that accepts and never
// answers) or is black-holed (a local port whose full accept queue drops every further connection
// attempt unanswered). Every address is on the loopback interface. A last row shows the bare dialog
// with one line edit: what any window with text pays on top of the bare dialog.
//
// Usage: startup_bench [runs] [client]   (default 7 runs of this tree's client; another build's
// client can be named to compare the two). Under X11 run it with a display, for example
// `xvfb-run -a build/bench/startup_bench`; without one the programs use Qt's offscreen platform.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Above the client's HTTP time-out, so that a start that waits for the network still shows.
constexpr auto kShowBound = std::chrono::seconds(40);
constexpr auto kExitBound = std::chrono::seconds(10);

struct Run {
  std::optional<double> shownMs;  // empty: the window did not show within the bound
  long shownRssKiB = 0;           // VmHWM when the window showed
  long peakRssKiB = 0;
};

// The process's resident high-water mark so far (VmHWM), in KiB; 0 when it cannot be read.
long HighWaterMarkKiB(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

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

// The environment of the parent with `overrides` (NAME=value) in place.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return o.compare(0, name.size(), name) == 0;
    });
    if (!replaced)
      environment.push_back(text);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  return environment;
}

Run StartOnce(const char* program, const std::vector<std::string>& overrides) {
  std::vector<std::string> environment = EnvironmentWith(overrides);
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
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
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, envp.data());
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
    run.shownRssKiB = HighWaterMarkKiB(child);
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
  std::vector<double> shownMiB;
  std::vector<double> peakMiB;
  int notShown = 0;
};

// Each run's environment; called before every run, so it may also prepare files.
using Setup = std::function<std::vector<std::string>()>;

struct Row {
  const char* name;
  const char* program;
  Setup setup;
};

void Record(Summary& summary, const Run& run) {
  if (run.shownMs) {
    summary.shownMs.push_back(*run.shownMs);
    summary.shownMiB.push_back(static_cast<double>(run.shownRssKiB) / 1024.0);
  } else {
    ++summary.notShown;
  }
  summary.peakMiB.push_back(static_cast<double>(run.peakRssKiB) / 1024.0);
}

// Rounds of one run per row, so that a busy spell of the machine weighs on every row alike rather
// than on whichever row it fell in; one uncounted round first warms the file cache.
std::vector<Summary> Measure(const std::vector<Row>& rows, int runs) {
  std::vector<Summary> summaries;
  for (const Row& row : rows) {
    summaries.push_back({row.name, {}, {}, {}, 0});
    StartOnce(row.program, row.setup());
  }
  for (int i = 0; i < runs; ++i) {
    for (std::size_t r = 0; r < rows.size(); ++r)
      Record(summaries[r], StartOnce(rows[r].program, rows[r].setup()));
  }
  return summaries;
}

void Print(const Summary& s, const Summary& yardstick) {
  const auto [shortest, longest] = std::minmax_element(s.shownMs.begin(), s.shownMs.end());
  const double shown = Median(s.shownMs);
  const double shownRss = Median(s.shownMiB);
  const double peak = Median(s.peakMiB);
  std::printf("%-26s %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f", s.name, shown,
              s.shownMs.empty() ? 0 : *shortest, s.shownMs.empty() ? 0 : *longest, shownRss, peak,
              shown / std::max(Median(yardstick.shownMs), 0.001),
              shownRss / std::max(Median(yardstick.shownMiB), 0.001),
              peak / std::max(Median(yardstick.peakMiB), 0.001));
  if (s.notShown)
    std::printf("   (%d runs never showed a window)", s.notShown);
  std::printf("\n");
}

// A listening socket on a free loopback port; its port.
int Listen(int backlog, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A black hole without a firewall: a backlog of 0 holds one finished connection, which nobody
// accepts, and the kernel then drops every further SYN, so a client's connect waits out its
// time-out.
int BlackHole(int& port, int& listener) {
  listener = Listen(0, port);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return filler;
}

void WriteMachineHive(const std::filesystem::path& file, const std::string& webHost) {
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quelin]\r\n"
                         "\"WebHost\"=\""
                      << webHost << "\"\r\n";
}

// The client's settings, cache and machine hive in a folder of the bench's own.
std::vector<std::string> ClientEnvironment(const std::filesystem::path& folder) {
  return {"XDG_CONFIG_HOME=" + (folder / "config").string(),
          "XDG_CACHE_HOME=" + (folder / "cache").string(),
          "QUELIN_MACHINE_HIVE=" + (folder / "machine.reg").string()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const char* const client = argc > 2 ? argv[2] : QUELIN_PROGRAM;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("No display: both programs use Qt's offscreen platform.\n");
  }
  setenv("QUELIN_REPORT_SHOWN", "1", 1);
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  std::printf("Start-up, %d rounds of one run per program, after one warm-up round (%s %s)\n", runs,
              platform ? "platform" : "display",
              platform  ? platform
              : display ? display
                        : "?");
  char pattern[] = "/tmp/quelin-startup-bench-XXXXXX";
  if (!mkdtemp(pattern))
    return 1;
  const std::filesystem::path root = pattern;
  int stalledPort = 0;
  const int stalled = Listen(16, stalledPort);  // the kernel accepts; nobody ever answers
  int blackHolePort = 0;
  int blackHoleListener = -1;
  const int blackHole = BlackHole(blackHolePort, blackHoleListener);
  const auto hostFolder = [&](const char* name, const std::string& webHost) {
    const std::filesystem::path folder = root / name;
    std::filesystem::create_directories(folder);
    WriteMachineHive(folder / "machine.reg", webHost);
    return folder;
  };
  const auto later = root / "later";
  const auto first = root / "first";
  const auto stalledHost = hostFolder("stalled", "http://127.0.0.1:" + std::to_string(stalledPort));
  const auto blackHoledHost =
      hostFolder("black-holed", "http://127.0.0.1:" + std::to_string(blackHolePort));
  std::printf("Service hosts: stalled 127.0.0.1:%d, black-holed 127.0.0.1:%d\n", stalledPort,
              blackHolePort);

  const std::vector<Summary> summaries = Measure(
      {
          {"minimal dialog", MINIMAL_DIALOG_PROGRAM, [] { return std::vector<std::string>{}; }},
          {"quelin, later start", client, [&] { return ClientEnvironment(later); }},
          {"quelin, first start", client,
           [&] {
             std::filesystem::remove_all(first);
             return ClientEnvironment(first);
           }},
          {"quelin, stalled host", client, [&] { return ClientEnvironment(stalledHost); }},
          {"quelin, black-holed host", client, [&] { return ClientEnvironment(blackHoledHost); }},
          {"dialog with a line edit", MINIMAL_DIALOG_PROGRAM,
           [] { return std::vector<std::string>{"MINIMAL_DIALOG_LINE_EDIT=1"}; }},
      },
      runs);
  const Summary& yardstick = summaries.front();
  std::printf("%-26s %10s %10s %10s %10s %10s %8s %8s %8s\n", "program", "median ms", "min ms",
              "max ms", "RSS shown", "RSS peak", "x time", "x shown", "x peak");
  for (std::size_t r = 1; r < summaries.size(); ++r)
    Print(summaries[r], yardstick);
  Print(yardstick, yardstick);
  close(stalled);
  close(blackHole);
  close(blackHoleListener);
  std::filesystem::remove_all(root);
  return 0;
}
