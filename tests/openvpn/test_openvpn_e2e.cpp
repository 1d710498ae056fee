// The whole OpenVPN path against a real server: the window's manager starts the installed openvpn
// inside a client network namespace that the test made, the credentials travel through the
// engine, the window hears of the tunnel through the manager's poll, and traffic goes through the
// tunnel, with the rig's profile and with the shipped ones. The tunnel's name servers go through
// quelin-tunnel-dns, built beside this test, into the client namespace's own resolv.conf.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/fMainForm.h"
#include "catalogue/profile_port.h"
#include "diagnostics/Log.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "platform/registry_hive.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vpn_rig.h"

#ifndef QUELIN_ENGINE_CLIENT
#error "QUELIN_ENGINE_CLIENT must name the tests' engine_client program"
#endif
#ifndef QUELIN_SHIPPED_SERVERS
#error "QUELIN_SHIPPED_SERVERS must name the source tree's Servers folder"
#endif

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventBound = 30s;
constexpr auto kQuietSpell = 2 * TOpenManager::kPollInterval + 500ms;
const QString kUserName = QStringLiteral("rig-user");
const QString kPassword = QStringLiteral("p\"ss \\ word");
const std::string kCredentialsError = "Error connection. Invalid username or password.";

// The real window, recording the manager's events before handling them.
class RecordingWindow : public TfrmMainForm {
 public:
  explicit RecordingWindow(IDialogs& dialogs)
      : TfrmMainForm(MainFormServices{dialogs, ServiceSettings{}, [] { return true; },
                                      [](char16_t*, std::size_t) { return false; },
                                      [](const QUrl&) { return true; }},
                     MainFormHooks{}) {}

  void StateChanged(int event) override {
    events.push_back(event);
    TfrmMainForm::StateChanged(event);
  }

  std::vector<int> events;
};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  return QTest::qWaitFor(condition, static_cast<int>(bound.count()));
}

class OpenVpnEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = VpnRig::MissingPrerequisite(); !missing.empty())
      GTEST_SKIP() << missing;
    rig = std::make_unique<VpnRig>(ServersFolder(), kUserName.toStdString(),
                                   kPassword.toStdString(), RigOptions());
    rig->ConfigureEngine(registry);
    profileFile = rig->ProfileFileName();
    window = std::make_unique<RecordingWindow>(dialogs);
    ASSERT_TRUE(window->openManager.Initialize(registry, dialogs));
  }

  virtual VpnRigOptions RigOptions() const { return {}; }

  void TearDown() override {
    if (window) {
      EXPECT_TRUE(window->openManager.Shutdown(20s));
    }
    window.reset();
    rig.reset();
  }

  // What the connect command does for OpenVPN.
  void Connect(const QString& password) {
    window->wasConnected = false;
    window->openManager.Connect(kUserName, password, QString::fromStdString(profileFile));
  }

  bool EventsReach(std::size_t count) {
    return WaitUntil([&] { return window->events.size() >= count; }, kEventBound);
  }

  TempDir hiveFolder;
  HiveRegistry registry{hiveFolder / "user.reg", hiveFolder / "machine.reg",
                        [](const std::string&) {}};
  RecordingDialogs dialogs;
  std::unique_ptr<VpnRig> rig;
  // The profile that Connect runs, in the Servers folder.
  std::string profileFile;
  std::unique_ptr<RecordingWindow> window;
};

// A profile the engine runs and the server it reaches.
struct ProfileCase {
  const char* name;
  // A file of the shipped Servers folder, run as it is; nullptr: the rig's own profile.
  const char* shippedFile;
  // Where the server listens: for a shipped profile, the host, port and transport it names.
  VpnRigOptions server;
};

const ProfileCase kProfileCases[] = {
    {"RigProfile", nullptr, {}},
    {"ShippedUdpProfile",
     "ovpn-amsterdam.quelin.example.ovpn",
     {{}, "udp", "1194", "ovpn-amsterdam.quelin.example"}},
    {"ShippedTcpProfile",
     "ovpn-sofia.quelin.example-tcp110.ovpn",
     {{}, "tcp", "110", "ovpn-sofia.quelin.example"}},
};

void PrintTo(const ProfileCase& profile, std::ostream* out) {
  *out << profile.name;
}

class TunnelTraffic : public OpenVpnEndToEnd, public ::testing::WithParamInterface<ProfileCase> {
 protected:
  VpnRigOptions RigOptions() const override { return GetParam().server; }

  // A shipped profile goes beside the rig's, unchanged, with the rig's CA as the ca.crt it names;
  // the client namespace resolves its host name to the rig's server.
  void SetUp() override {
    OpenVpnEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure() || !GetParam().shippedFile)
      return;
    profileFile = GetParam().shippedFile;
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(std::filesystem::path(QUELIN_SHIPPED_SERVERS) / profileFile,
                               ServersFolder() / profileFile, overwrite);
    std::filesystem::copy_file(rig->CaFile(), ServersFolder() / "ca.crt", overwrite);
    copiedShippedProfile = true;
  }

  void TearDown() override {
    OpenVpnEndToEnd::TearDown();
    if (copiedShippedProfile) {
      std::filesystem::remove(ServersFolder() / profileFile);
      std::filesystem::remove(ServersFolder() / "ca.crt");
    }
  }

  bool copiedShippedProfile = false;
};

TEST_P(TunnelTraffic, RightPasswordBringsUpATunnelThatCarriesTrafficToTheServer) {
  // Before the tunnel, packets for the server's tunnel address reach its namespace beside the
  // tunnel, and the echo takes nothing that did not come through it.
  ASSERT_NE(rig->EchoThroughTunnel("beside"), "echo beside");

  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  EXPECT_EQ(window->events, std::vector<int>{0});
  EXPECT_EQ(engineOptions.connections[0].state, Connected);
  EXPECT_EQ(rig->ClientTunAddress(), "10.214.0.2/24");
  EXPECT_EQ(rig->TunnelTrafficProblem(), "");
  EXPECT_EQ(window->trayBalloonText, QStringLiteral("OpenVPN Connected"));
  EXPECT_TRUE(window->wasConnected);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, TunnelTraffic, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                           return std::string(info.param.name);
                         });

// What the window shows when a run ends: the credentials message only for a login the server
// refused, a message of its own for a run that never came up for another cause, and the balloon
// for a tunnel that was up. The cases share one server, in order: the second kills it, so the
// third finds no server to answer and openvpn gives up after the profile's ping-exit.
TEST_F(OpenVpnEndToEnd, EachEndOfARunShowsItsOwnOutcome) {
  struct Case {
    const char* name;
    QString password;
    bool killServerOnceUp;
    std::vector<int> events;
    std::vector<std::string> windowMessages;
    std::vector<std::string> engineMessages;
    QString balloon;
  };
  const QString untouched = QStringLiteral("untouched");
  const Case cases[] = {
      {"rejected credentials",
       QStringLiteral("not the password"),
       false,
       {3},
       {kCredentialsError},
       {},
       untouched},
      {"a tunnel that was up drops",
       kPassword,
       true,
       {0, 1},
       {},
       {FormatEngineMessage(1229, {"Name"})},
       QStringLiteral("Disconnect")},
      {"a server that never answers",
       kPassword,
       false,
       {1},
       {"Error connection. The VPN tunnel did not come up; OpenVPN's messages are in " +
        LogFilePath() + "."},
       {},
       untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->events.clear();
    window->trayBalloonText = untouched;
    window->realIpAdded = true;
    const std::size_t boxesBefore = dialogs.Boxes().size();

    Connect(c.password);
    if (c.killServerOnceUp) {
      ASSERT_TRUE(EventsReach(1));
      rig->KillServer();
    }
    ASSERT_TRUE(EventsReach(c.events.size()));
    // Nothing follows: a refused login is not tried again.
    QTest::qWait(static_cast<int>(kQuietSpell.count()));

    EXPECT_EQ(window->events, c.events);
    std::vector<std::string> windowMessages;
    std::vector<std::string> engineMessages;
    const std::vector<RecordedBox> boxes = dialogs.Boxes();
    for (std::size_t i = boxesBefore; i < boxes.size(); ++i) {
      (boxes[i].kind == RecordedBox::Kind::Message ? windowMessages : engineMessages)
          .push_back(boxes[i].text);
    }
    EXPECT_EQ(windowMessages, c.windowMessages);
    EXPECT_EQ(engineMessages, c.engineMessages);
    EXPECT_EQ(window->trayBalloonText, c.balloon);
    // Only the end of a tunnel that was up asks for the public address again.
    EXPECT_EQ(window->realIpAdded, !c.killServerOnceUp);
    EXPECT_TRUE(rig->ClientTunAddress().empty());
    EXPECT_TRUE(WaitUntil([&] { return rig->ClientProcesses().empty(); }, kEventBound));
  }
}

TEST_F(OpenVpnEndToEnd, UserDisconnectReportsAtOnceThenTheEndOfOpenVpn) {
  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  window->openManager.Disconnect();
  EXPECT_EQ(window->events, (std::vector<int>{0, 0}));
  ASSERT_TRUE(EventsReach(3));
  EXPECT_EQ(window->events, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(window->trayBalloonText, QStringLiteral("Disconnect"));
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_TRUE(WaitUntil([&] { return rig->ClientProcesses().empty(); }, kEventBound));
  EXPECT_TRUE(rig->ClientTunAddress().empty());
}

TEST_F(OpenVpnEndToEnd, DisconnectWhileConnectingEndsWithTheBalloonNotTheCredentialsError) {
  Connect(kPassword);
  window->openManager.Disconnect();
  ASSERT_TRUE(EventsReach(2));
  EXPECT_EQ(window->events.back(), 1);
  EXPECT_EQ(window->trayBalloonText, QStringLiteral("Disconnect"));
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_TRUE(WaitUntil([&] { return rig->ClientProcesses().empty(); }, kEventBound));
}

TEST_F(OpenVpnEndToEnd, ConnectScriptRunsOnceWhenTheTunnelIsUp) {
  const std::filesystem::path runs = rig->Folder() / "connect-script-runs";
  rig->WriteConnectScript("echo up >> '" + runs.string() + "'");
  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  QTest::qWait(static_cast<int>(kQuietSpell.count()));
  std::ifstream file(runs);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"up"});
}

TEST_F(OpenVpnEndToEnd, ClosingWaitsUntilTheRunHasLoggedItsEnd) {
  LogCapture log;
  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  ASSERT_TRUE(window->openManager.Shutdown(20s));
  EXPECT_TRUE(rig->ClientProcesses().empty());
  WriteLog(u"------- Program closed ------- ");
  QTest::qWait(static_cast<int>(kQuietSpell.count()));
  // A closing window is told nothing: no false "OpenVPN Connected", no balloon.
  EXPECT_EQ(window->events, std::vector<int>{0});
  const std::vector<std::u16string> lines = log.Messages();
  ASSERT_FALSE(lines.empty());
  // openvpn's last words come before the closing line, and nothing after it.
  EXPECT_EQ(lines.back(), u"------- Program closed ------- ");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& line) {
    return line.find(u"process exiting") != std::u16string::npos;
  }));
}

// How a tunnel ends.
enum class TunnelEnd { Disconnect, ServerKilled, OpenVpnKilled };

std::string TunnelEndName(const ::testing::TestParamInfo<TunnelEnd>& info) {
  constexpr const char* kNames[] = {"Disconnect", "ServerKilled", "OpenVpnKilled"};
  return kNames[static_cast<int>(info.param)];
}

// The server pushes its own name server (which alone knows vault.rig.test), the domain rig.test
// and the IPv4 default route.
class TunnelNameServers : public OpenVpnEndToEnd, public ::testing::WithParamInterface<TunnelEnd> {
 protected:
  VpnRigOptions RigOptions() const override {
    VpnRigOptions options;
    options.pushes = {std::string("dhcp-option DNS ") + VpnRig::kServerTunAddress,
                      "dhcp-option DOMAIN rig.test", "redirect-gateway def1"};
    return options;
  }

  void SetUp() override {
    OpenVpnEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    rig->StartNameServer("vault.rig.test", kVaultAddress);
    resolverBefore = rig->ClientResolverFile();
  }

  bool ResolverFileIsBack() {
    return WaitUntil([&] { return rig->ClientResolverFile() == resolverBefore; }, kEventBound);
  }

  static constexpr const char* kVaultAddress = "10.214.0.77";
  std::string resolverBefore;
};

TEST_P(TunnelNameServers, PushedServerAndDomainServeLookupsUntilTheTunnelEnds) {
  LogCapture log;
  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  ASSERT_EQ(window->events, std::vector<int>{0});

  // A short name: found only through the pushed domain, and only by the pushed server.
  EXPECT_EQ(rig->ResolveInClient("vault").rfind(std::string(kVaultAddress) + " ", 0), 0u)
      << rig->ClientResolverFile();
  const std::vector<std::u16string> lines = log.Messages();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::u16string& line) {
                      return line.starts_with(u"Tunnel name servers: /etc/resolv.conf rewritten");
                    }),
      1);

  switch (GetParam()) {
    case TunnelEnd::Disconnect:
      window->openManager.Disconnect();
      EXPECT_TRUE(EventsReach(3));
      break;
    case TunnelEnd::ServerKilled:
      rig->KillServer();
      EXPECT_TRUE(EventsReach(2));
      break;
    case TunnelEnd::OpenVpnKilled:
      rig->KillClientOpenVpn();
      EXPECT_TRUE(EventsReach(2));
      break;
  }
  EXPECT_EQ(window->events.back(), 1);
  EXPECT_TRUE(ResolverFileIsBack()) << rig->ClientResolverFile();
  // After a killed openvpn the watch takes the block back a moment after the file.
  EXPECT_TRUE(WaitUntil(
      [&] { return rig->ConnectOutsideIpv6().find("Connection refused") != std::string::npos; },
      kEventBound));
}

INSTANTIATE_TEST_SUITE_P(Ends, TunnelNameServers,
                         ::testing::Values(TunnelEnd::Disconnect, TunnelEnd::ServerKilled,
                                           TunnelEnd::OpenVpnKilled),
                         TunnelEndName);

// The client itself killed: openvpn ends with it, and the resolver is as it was.
TEST_F(TunnelNameServers, ClientKilledWithSigkillLeavesTheResolverAsItWas) {
  RegValue profiles;
  profiles.text = ServersFolder().string();
  ASSERT_EQ(registry.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "config_dir", profiles),
            kRegSuccess);
  std::string error;
  const std::string program = QUELIN_ENGINE_CLIENT;
  auto client = Process::Start(
      {program,
       {program, (hiveFolder / "user.reg").string(), (hiveFolder / "machine.reg").string(),
        rig->ProfileFileName(), kUserName.toStdString(), kPassword.toStdString()},
       {},
       std::nullopt,
       true},
      error);
  ASSERT_TRUE(client) << error;
  // The client says when the tunnel is up.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (said.find("event 0\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd reader{client->OutputReader(), POLLIN, 0};
    char buffer[256];
    if (poll(&reader, 1, 1000) != 1)
      continue;
    const long got = client->Read(buffer, sizeof buffer);
    if (got <= 0)
      break;  // the client has ended
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_NE(said.find("event 0\n"), std::string::npos) << said;
  ASSERT_NE(rig->ClientResolverFile(), resolverBefore);

  client->Signal(SIGKILL);
  EXPECT_TRUE(client->WaitForExit(kEventBound));
  EXPECT_TRUE(ResolverFileIsBack()) << rig->ClientResolverFile();
  EXPECT_TRUE(WaitUntil([&] { return rig->ClientProcesses().empty(); }, kEventBound));
}

TEST_F(TunnelNameServers, Ipv6CannotLeaveBesideAnIpv4OnlyDefaultRoute) {
  // Reached before the tunnel: the refusal comes from the outside address itself.
  ASSERT_NE(rig->ConnectOutsideIpv6().find("Connection refused"), std::string::npos);
  Connect(kPassword);
  ASSERT_TRUE(EventsReach(1));
  const std::string whileUp = rig->ConnectOutsideIpv6();
  EXPECT_EQ(whileUp.find("Connection refused"), std::string::npos) << whileUp;
  EXPECT_EQ(whileUp.find("connected"), std::string::npos) << whileUp;
  window->openManager.Disconnect();
  ASSERT_TRUE(EventsReach(3));
  EXPECT_NE(rig->ConnectOutsideIpv6().find("Connection refused"), std::string::npos);
}

}  // namespace
}  // namespace quelin::testing
