// Time to a working tunnel against a local server: through the client (TOpenManager::Connect
// until the window's connected event) against bare openvpn started by hand with the same profile
// until it prints "Initialization Sequence Completed". Both run in the same private network the
// end-to-end tests use; needs root and /dev/net/tun.

#include <poll.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/profile_port.h"
#include "openvpn/Openmanager.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "platform/registry_hive.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vpn_rig.h"

namespace {

using namespace quelin;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Every printed figure is the median of kRuns; with 5 runs, Median's index 5 / 2 = 2 is the third
// smallest.
constexpr int kRuns = 5;
// kBound caps each wait: the event loop per step, the bare run's connected line, its exit and the
// engine's shutdown.
constexpr auto kBound = std::chrono::seconds(30);
// The same credentials go to the rig's server, to Connect and to the file bare openvpn reads.
const char kUserName[] = "bench-user";
const char kPassword[] = "bench-password";
const char kConnectedText[] = "Initialization Sequence Completed";

// Counts state events: 0 counts as connected, any other value as an end. Counts only grow; each
// step compares them with their value before it.
struct ConnectedEvents : IOpenManagerNotify {
  void StateChanged(int event) override {
    if (event == 0)
      ++connected;
    else
      ++ended;
  }
  int connected = 0;
  int ended = 0;
};

// Turns the Qt event loop, each turn waiting at most 10 ms for events, until done returns true. It
// gives false once kBound has passed. done is checked before each wait, so a condition already met
// returns at once.
bool ProcessEventsUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kBound;
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

double Median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

struct ClientTimes {
  double connectCall;  // until Connect returned: the start blocks the user-interface thread
  double engineUp;     // until the engine's record said Connected (10 ms resolution)
  double connected;    // until the connected event
};

// One client run: Connect until the connected event, then a stop that waits for openvpn's end.
ClientTimes TimeThroughClient(TOpenManager& manager, ConnectedEvents& events,
                              const testing::VpnRig& rig) {
  // Taken before the call, so an event left from an earlier run cannot end this wait.
  const int connectedBefore = events.connected;
  const auto start = Clock::now();
  manager.Connect(QString::fromLatin1(kUserName), QString::fromLatin1(kPassword),
                  QString::fromStdString(rig.ProfileFileName()));
  const double connectCall = Milliseconds(Clock::now() - start).count();
  double engineUp = 0;
  // engineUp is sampled from the shared engineOptions record only when the loop checks. It stays 0
  // if the record was not seen as Connected before the connected event arrived.
  if (!ProcessEventsUntil([&] {
        if (engineUp == 0 && engineOptions.connections[0].state == Connected)
          engineUp = Milliseconds(Clock::now() - start).count();
        return events.connected > connectedBefore;
      }))
    throw std::runtime_error("the client did not connect");
  const double connected = Milliseconds(Clock::now() - start).count();
  // Waiting for the end event keeps the next run, client or bare, from starting while this openvpn
  // still runs.
  const int endedBefore = events.ended;
  manager.Disconnect();
  if (!ProcessEventsUntil([&] { return events.ended > endedBefore; }))
    throw std::runtime_error("the client's run did not end");
  return {connectCall, engineUp, connected};
}

// One bare run: openvpn with the same profile and the credentials from a file, until its
// connected line.
double TimeBareOpenVpn(const testing::VpnRig& rig, const std::string& profileFolder,
                       const std::string& credentials) {
  std::string error;
  // The clock starts before the launch, so process start-up counts here as it does for the client.
  const auto start = Clock::now();
  auto openvpn = Process::Start(
      {rig.OpenVpnWrapper().string(),
       {"openvpn", "--config", rig.ProfileFileName(), "--auth-user-pass", credentials},
       profileFolder,
       std::nullopt,
       true},
      error);
  if (!openvpn)
    throw std::runtime_error(error);
  std::string output;
  bool connected = false;
  // Polls the output for at most 100 ms at a time until the connected line appears, the output
  // ends or kBound passes. The whole output is kept, so a line split across two reads is still
  // found and can be shown on failure.
  while (!connected && Clock::now() - start < kBound) {
    pollfd reader{openvpn->OutputReader(), POLLIN, 0};
    if (poll(&reader, 1, 100) <= 0)
      continue;
    char buffer[4096];
    const long got = openvpn->Read(buffer, sizeof buffer);
    if (got <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(got));
    connected = output.find(kConnectedText) != std::string::npos;
  }
  // Taken before the stop, so the shutdown is not counted.
  const double elapsed = Milliseconds(Clock::now() - start).count();
  openvpn->Signal(SIGTERM);
  openvpn->CloseOutputReader();
  openvpn->WaitForExit(kBound);
  if (!connected)
    throw std::runtime_error("bare openvpn did not connect:\n" + output);
  return elapsed;
}

int RunBench(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const std::string profileFolder = ServersFolder().string();
  testing::VpnRig rig(profileFolder, kUserName, kPassword);
  testing::TempDir hiveFolder;
  HiveRegistry registry(hiveFolder / "user.reg", hiveFolder / "machine.reg",
                        [](const std::string&) {});
  rig.ConfigureEngine(registry);
  testing::RecordingDialogs dialogs;
  ConnectedEvents events;
  TOpenManager manager(&events);
  // The one manager serves every run and is shut down once after all of them.
  if (!manager.Initialize(registry, dialogs))
    throw std::runtime_error("the engine did not initialise");

  const std::filesystem::path credentials = rig.Folder() / "bench-credentials";
  // Written once for all bare runs: the user name on the first line, the password on the second,
  // readable only by the owner.
  std::ofstream(credentials) << kUserName << '\n' << kPassword << '\n';
  std::filesystem::permissions(
      credentials, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::vector<double> connectCalls, engineUps, client, bare;
  // Client and bare runs take turns, so a slow spell of the machine weighs on both alike.
  for (int run = 0; run < kRuns; ++run) {
    const ClientTimes times = TimeThroughClient(manager, events, rig);
    connectCalls.push_back(times.connectCall);
    engineUps.push_back(times.engineUp);
    client.push_back(times.connected);
    bare.push_back(TimeBareOpenVpn(rig, profileFolder, credentials.string()));
  }
  if (!manager.Shutdown(kBound))
    throw std::runtime_error("the engine's threads did not end");
  const double clientMedian = Median(client);
  const double bareMedian = Median(bare);
  std::printf("openvpn connect, median of %d runs each against a local server\n", kRuns);
  std::printf("  through the client (Connect to connected event): %8.1f ms\n", clientMedian);
  std::printf("    of which the Connect call itself:                %8.1f ms\n",
              Median(connectCalls));
  std::printf("    until the engine saw the tunnel up:              %8.1f ms\n", Median(engineUps));
  std::printf("  bare openvpn (start to \"%s\"): %8.1f ms\n", kConnectedText, bareMedian);
  std::printf("  overhead: %+.1f ms (the poll alone adds up to %lld ms)\n",
              clientMedian - bareMedian,
              static_cast<long long>(TOpenManager::kPollInterval.count()));
  for (const auto& box : dialogs.Texts())
    std::printf("  message shown during the runs: %s\n", box.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A machine lacking what the rig needs exits with 0 and a note, so the skip is not a failure.
  if (const std::string missing = testing::VpnRig::MissingPrerequisite(); !missing.empty()) {
    std::printf("openvpn_connect_bench skipped: %s\n", missing.c_str());
    return 0;
  }
  // Any exception from set-up or a run ends the bench with exit code 1 and its message on standard
  // error.
  try {
    return RunBench(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "openvpn_connect_bench failed: %s\n", error.what());
    return 1;
  }
}
