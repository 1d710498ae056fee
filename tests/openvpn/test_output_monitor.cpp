#include "openvpn/output_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_management_server.h"
#include "tests/support/fake_openvpn.h"
#include "tests/support/log_capture.h"
#include "tests/support/openvpn_run_fixture.h"

namespace quelin {
namespace {

using testing::FakeManagementServer;
using testing::FakeOpenVpn;
using testing::MessageNumbers;
using testing::WaitUntil;

constexpr const char* kUp = "Initialization Sequence Completed";
constexpr const char* kRestarting = "SIGUSR1[soft,ping-restart] received, process restarting";
// How openvpn 2.6 reports one rejected login: a line of its output and a management message.
constexpr const char* kRejected = "AUTH: Received control message: AUTH_FAILED";
constexpr const char* kVerificationFailed = ">PASSWORD:Verification Failed: 'Auth'\r\n";
constexpr const char* kNeedAuth = ">PASSWORD:Need 'Auth' username/password\r\n";

// A fake's body step: waits until the test makes the file.
std::string WaitForFile(const std::string& name) {
  return "while [ ! -e \"$F/" + name + "\" ]; do sleep 0.02; done\n";
}

class OutputMonitorTest : public testing::OpenVpnRunTest {
 protected:
  // A case's own profile folder, with x.ovpn holding `profile`, and the fake openvpn the engine
  // starts, running `bodies`; both set in the engine's options.
  struct CaseFolder {
    CaseFolder(OutputMonitorTest& test, const std::string& profile, std::vector<std::string> bodies)
        : fake(dir.path(), std::move(bodies)) {
      CopyToField(test.record().profileDir, dir.path().string());
      std::ofstream(dir / "x.ovpn") << profile;
      CopyToField(engineOptions.exePath, fake.Path());
    }
    testing::TempDir dir;
    FakeOpenVpn fake;
  };

  // How often the connect script x_up.sh, which records each run, ran in folder.
  static std::size_t ConnectScriptRuns(const std::filesystem::path& folder) {
    std::ifstream runs(folder / "up-runs");
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>(), '\n'));
  }

  // The management socket the engine gave start `index` of the fake (its fourth argument).
  static std::string SocketPathOf(const FakeOpenVpn& fake, std::size_t index = 0) {
    std::istringstream words(fake.Arguments().at(index));
    std::string word;
    for (int i = 0; i < 4; ++i)
      words >> word;
    return word;
  }

  // Sends a verification failure as openvpn does, and makes sure the channel has read it: the
  // answer to the question sent after it comes back only then.
  static void RejectOnTheChannel(FakeManagementServer& server) {
    server.Send(std::string(kVerificationFailed) + kNeedAuth);
    ASSERT_EQ(server.ReadLines(2).size(), 2u);
  }
};

TEST_F(OutputMonitorTest, SettlesTheEndOfEachKindOfRun) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;  // per start of the fake
    bool userStops;                   // the user disconnects once "marker" is handled
    ConnectionState finalState;
    std::vector<int> messages;
    std::size_t starts;
    std::size_t connectScriptRuns;
    bool loginRefused;  // the end the window blames on the credentials
  } cases[] = {
      {"the end while connected",
       {FakeOpenVpn::Say({kUp})},
       false,
       Disconnected,
       {1229},
       1,
       1,
       false},
      {"the end while connecting: no retry",
       {FakeOpenVpn::Say({"TCP/UDP: Preserving recently used remote address"})},
       false,
       Disconnected,
       {},
       1,
       0,
       false},
      {"restarting and back: the connect script runs once",
       {FakeOpenVpn::Say({kUp, kRestarting, kUp})},
       false,
       Disconnected,
       {1229},
       1,
       1,
       false},
      {"the end while restarting",
       {FakeOpenVpn::Say({kUp, kRestarting})},
       false,
       Disconnected,
       {1233},
       1,
       1,
       false},
      {"an authentication failure before the tunnel came up, then a restart and the end",
       {FakeOpenVpn::Say({"Received AUTH_FAILED control message", kUp, kRestarting})},
       false,
       Disconnecting,
       {},
       1,
       1,
       false},
      {"a rejected login as openvpn 2.6 words it",
       {FakeOpenVpn::Say({"AUTH: Received control message: AUTH_FAILED",
                          "SIGTERM[soft,auth-failure] received, process exiting"})},
       false,
       Disconnected,
       {},
       1,
       0,
       true},
      {"openvpn 2.6's rejected login, then the user's stop: started again",
       {FakeOpenVpn::Say({"AUTH: Received control message: AUTH_FAILED", "marker"}) +
            FakeOpenVpn::kWaitForTerm,
        ""},
       true,
       Disconnected,
       {},
       2,
       0,
       false},
      {"a line with the connected text and a failure connects, then counts the failure",
       {FakeOpenVpn::Say({std::string(kUp) + " Auth username is empty", "marker"}) +
            FakeOpenVpn::kWaitForTerm,
        ""},
       true,
       Disconnected,
       {},
       2,
       1,
       false},
      {"certificate expired",
       {FakeOpenVpn::Say({"VERIFY ERROR: depth=0, error=certificate has expired: CN=server"}) +
        FakeOpenVpn::kWaitForTerm},
       false,
       Disconnected,
       {1225},
       1,
       0,
       false},
      {"certificate not yet valid",
       {FakeOpenVpn::Say({"VERIFY ERROR: depth=1, error=certificate is not yet valid: CN=ca"}) +
        FakeOpenVpn::kWaitForTerm},
       false,
       Disconnected,
       {1226},
       1,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseFolder folder(*this, "client\n", c.bodies);
    const testing::TempDir& caseDir = folder.dir;
    const FakeOpenVpn& fake = folder.fake;
    std::ofstream(caseDir / "x_up.sh") << "echo up >> up-runs\n";
    testing::RecordingDialogs messages;
    SetEngineDialogs(&messages);
    testing::LogCapture log;

    ASSERT_TRUE(StartOpenVpn(kConnection));
    if (c.userStops) {
      ASSERT_TRUE(WaitUntil([&] { return log.Contains(u"marker"); }));
      StopOpenVpn(kConnection);
    }
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(record().state, c.finalState);
    EXPECT_EQ(MessageNumbers(messages), c.messages);
    EXPECT_EQ(fake.Pids().size(), c.starts);
    EXPECT_EQ(ConnectScriptRuns(caseDir.path()), c.connectScriptRuns);
    // An end told of by a message gets none from the window; a refused login is left to the
    // window's credentials message.
    EXPECT_EQ(record().endExplained, c.messages.empty() ? 0 : 1);
    EXPECT_EQ(record().loginRefused, c.loginRefused ? 1 : 0);
    if (c.messages == std::vector<int>{1229}) {
      EXPECT_NE(messages.Texts()[0].find("\"Name\""), std::string::npos);
    }
    SetEngineDialogs(&dialogs);
    SetUp();
  }
}

TEST_F(OutputMonitorTest, AStopDuringTheConnectScriptWins) {
  std::ofstream(dir / "x_up.sh") << "touch up-started\nsleep 2\n";
  FakeOpenVpn fake(dir.path(), {FakeOpenVpn::Say({kUp}) + FakeOpenVpn::kWaitForTerm});
  CopyToField(engineOptions.exePath, fake.Path());

  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "up-started"); }));
  StopOpenVpn(kConnection);
  ASSERT_TRUE(WaitForRunEnd());

  EXPECT_EQ(record().state, Disconnected);
  EXPECT_EQ(MessageNumbers(dialogs), std::vector<int>{}) << "not an unexpected end";
  EXPECT_EQ(fake.Pids().size(), 1u);
  EXPECT_EQ(fake.Terms(), 1u);
}

TEST_F(OutputMonitorTest, LogsEveryLineButEmptyOnesAndHidesTheUserName) {
  CopyToField(engineOptions.exePath,
              FakeOpenVpn(dir.path(), {FakeOpenVpn::Say({"first", "", "second\r",
                                                         "MANAGEMENT: CMD 'username \"Auth\" "
                                                         "alice'"})})
                  .Path());
  testing::LogCapture log;

  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForRunEnd());

  std::vector<std::u16string> output;
  for (const std::u16string& message : log.Messages()) {
    if (message.rfind(u"OpenVPN started: ", 0) != 0)
      output.push_back(message);
  }
  EXPECT_EQ(output, (std::vector<std::u16string>{u"first", u"second",
                                                 u"MANAGEMENT: CMD 'username [...]'"}));
  EXPECT_EQ(record().state, Disconnected);
}

// openvpn 2.6 reports one rejected login twice: "AUTH: Received control message: AUTH_FAILED" in
// its output and ">PASSWORD:Verification Failed" on the management channel. It counts once,
// whichever comes first: with two attempts allowed, the run that ends after it is one the
// restart rule still holds (Disconnecting), not one out of attempts.
TEST_F(OutputMonitorTest, ARejectedLoginReportedByBothSourcesCountsOnce) {
  for (const bool channelFirst : {true, false}) {
    SCOPED_TRACE(channelFirst ? "management message first" : "output line first");
    CaseFolder folder(*this, "client\n",
                      {WaitForFile("go1") + FakeOpenVpn::Say({kRejected}) + WaitForFile("go2")});
    const testing::TempDir& caseDir = folder.dir;
    const FakeOpenVpn& fake = folder.fake;
    engineOptions.passphraseAttempts = 2;
    testing::LogCapture log;

    ASSERT_TRUE(StartOpenVpn(kConnection));
    ASSERT_TRUE(WaitUntil([&] { return !fake.Arguments().empty(); }));
    FakeManagementServer server(SocketPathOf(fake));
    ASSERT_TRUE(server.Accept());
    if (channelFirst)
      RejectOnTheChannel(server);
    std::ofstream(caseDir / "go1").flush();
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains(u"AUTH: Received control message: AUTH_FAILED"); }));
    if (!channelFirst)
      RejectOnTheChannel(server);
    std::ofstream(caseDir / "go2").flush();
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(record().authFailures, 1);
    EXPECT_EQ(record().state, Disconnecting);
    EXPECT_EQ(fake.Pids().size(), 1u);
    SetUp();
  }
}

// With "auth-retry interact" openvpn restarts after a refused login and asks again, for ever.
// The run is ended at the restart that follows its last allowed attempt, and settles as a
// refused login: Disconnected, not started again.
TEST_F(OutputMonitorTest, ARunThatKeepsRetryingARefusedLoginEndsAtTheAttemptLimit) {
  // Each attempt is refused and followed by openvpn's restart; the next comes after two seconds
  // unless SIGTERM comes first.
  std::string attempts;
  for (int i = 0; i < 4; ++i) {
    attempts +=
        "echo attempt >> \"$F/attempts\"\n" +
        FakeOpenVpn::Say({kRejected, "SIGUSR1[soft,auth-failure] received, process restarting"}) +
        "sleep 2 </dev/null >/dev/null 2>&1 & sleeper=$!; wait $sleeper\n";
  }
  for (const int allowed : {1, 2}) {
    SCOPED_TRACE(allowed);
    CaseFolder folder(*this, "client\nauth-retry interact\n", {attempts});
    const testing::TempDir& caseDir = folder.dir;
    const FakeOpenVpn& fake = folder.fake;
    engineOptions.passphraseAttempts = allowed;
    testing::LogCapture log;

    ASSERT_TRUE(StartOpenVpn(kConnection));
    ASSERT_TRUE(WaitForRunEnd());

    std::ifstream attemptFile(caseDir / "attempts");
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(attemptFile),
                         std::istreambuf_iterator<char>(), '\n'),
              allowed);
    EXPECT_EQ(fake.Terms(), 1u);
    EXPECT_EQ(fake.Pids().size(), 1u);
    EXPECT_EQ(record().state, Disconnected);
    EXPECT_EQ(record().restartPending, 0);
    EXPECT_EQ(record().loginRefused, 1);
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_TRUE(log.Contains(u"OpenVPN: the login was refused " +
                             std::u16string(1, static_cast<char16_t>(u'0' + allowed)) +
                             u" time(s), as many as allowed; the connection is stopped."));
    SetUp();
  }
}

}  // namespace
}  // namespace quelin
