#include "openvpn/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_openvpn.h"
#include "tests/support/log_capture.h"
#include "tests/support/openvpn_run_fixture.h"

namespace quelin {
namespace {

using testing::FakeOpenVpn;
using testing::MessageNumbers;
using testing::ProcessGone;
using testing::WaitUntil;

class ProcessControlTest : public testing::OpenVpnRunTest {
 protected:
  // The fake records its starts in folder (a fresh one for each case of a table).
  FakeOpenVpn& UseFake(std::vector<std::string> bodies, const std::filesystem::path& folder = {}) {
    fake = std::make_unique<FakeOpenVpn>(folder.empty() ? dir.path() : folder, std::move(bodies));
    CopyToField(engineOptions.exePath, fake->Path());
    return *fake;
  }

  // False when the real openvpn is not installed; the case is then skipped.
  bool UseTheRealOpenVpn() {
    if (access(kRealOpenVpn, X_OK) != 0)
      return false;
    CopyToField(engineOptions.exePath, kRealOpenVpn);
    return true;
  }

  // A profile whose CA openvpn reads only after the credentials, and cannot load: the run ends
  // before anything goes on the network.
  void WriteProfileWithAnUnusableCa() {
    std::ofstream(dir / "unusable-ca.pem") << "not a certificate\n";
    WriteProfile(
        "client\ndev tun\nproto udp\nremote 127.0.0.1 9\nauth-user-pass\nca unusable-ca.pem\n"
        "verb 3\n");
  }

  static constexpr const char* kRealOpenVpn = "/usr/sbin/openvpn";

  bool WaitForStarts(std::size_t starts) {
    return WaitUntil([&] { return fake->Pids().size() >= starts; });
  }

  std::unique_ptr<FakeOpenVpn> fake;
};

TEST_F(ProcessControlTest, StartsOpenVpnInTheProfileFolderAndStopsItWithSigterm) {
  CopyToField(engineOptions.priority, "BELOW_NORMAL_PRIORITY_CLASS");
  UseFake({FakeOpenVpn::kWaitForTerm});

  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_EQ(fake->Arguments().size(), 1u);
  const std::string arguments = fake->Arguments()[0];
  std::istringstream words(arguments);
  std::string config, profile, management, socket, socketKind, queryPasswords;
  words >> config >> profile >> management >> socket >> socketKind >> queryPasswords;
  EXPECT_EQ(config + " " + profile + " " + management, "--config x.ovpn --management") << arguments;
  EXPECT_EQ(socketKind + " " + queryPasswords, "unix --management-query-passwords") << arguments;
  const std::filesystem::path socketFolder = std::filesystem::path(socket).parent_path();
  EXPECT_EQ(socketFolder.parent_path(), tmp());
  EXPECT_EQ(fake->Folders(), std::vector<std::string>{dir.path().string()});
  EXPECT_EQ(fake->NiceValues(), std::vector<std::string>{"10"});
  EXPECT_STREQ(record().exitEventName, "morvane_exit_event_0");
  EXPECT_EQ(record().exitEvent, fake->Pids()[0]);

  // Only this user can enter the socket's folder.
  struct stat folder {};
  ASSERT_EQ(stat(socketFolder.c_str(), &folder), 0) << socketFolder;
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());

  StopOpenVpn(kConnection);
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(fake->Terms(), 1u);
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_EQ(record().exitEvent, 0);
  EXPECT_EQ(record().outputReader, kNoDescriptor);
  EXPECT_TRUE(ProcessGone(fake->Pids()[0]));
  EXPECT_FALSE(std::filesystem::exists(socketFolder));
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(ProcessControlTest, AsksBeforeRunningAProfileThatLogsToAFile) {
  struct Case {
    const char* profile;
    bool answer;
    bool asked;
    bool started;
  } cases[] = {
      {"client\nlog-append /var/log/x.log\n", true, true, true},
      {"client\nlog /var/log/x.log\n", false, true, false},
      // "log-" stands for every option that starts so.
      {"log-whatever\n", false, true, false},
      {"logfile x\n", false, false, true},
      {" log x\n", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    testing::TempDir caseDir;
    UseFake({}, caseDir.path());
    WriteProfile(c.profile);
    testing::RecordingDialogs answers;
    SetEngineDialogs(&answers);
    answers.ScriptAnswers({c.answer});

    EXPECT_EQ(StartOpenVpn(kConnection), c.started);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(MessageNumbers(answers), c.asked ? std::vector<int>{1250} : std::vector<int>{});
    if (c.asked) {
      EXPECT_EQ(answers.Boxes()[0].flags & 0xF, kMbYesNo);
    }
    EXPECT_EQ(fake->Pids().size(), c.started ? 1u : 0u);
    EXPECT_EQ(record().state, Disconnected);
    SetEngineDialogs(&dialogs);
  }
  EXPECT_EQ(LeftOverFolders(), 0u);
}

TEST_F(ProcessControlTest, AnUnreadableProfileIsReportedForEachOptionAndTheStartGoesOn) {
  UseFake({});
  std::filesystem::remove(dir / "x.ovpn");

  EXPECT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(MessageNumbers(dialogs), (std::vector<int>{1514, 1514}));
  EXPECT_NE(dialogs.Texts()[0].find(dir.path().string() + "/x.ovpn"), std::string::npos);
  EXPECT_EQ(fake->Pids().size(), 1u);
}

// A start that fails must end as Disconnected, so that the window's poll reports the end instead
// of waiting in its connecting look.
TEST_F(ProcessControlTest, AFailedStartStartsNothingAndEndsDisconnected) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int message;
  } cases[] = {
      {"priority in lower case",
       [] { CopyToField(engineOptions.priority, "normal_priority_class"); }, 1206},
      {"log_append not 0 or 1", [] { CopyToField(engineOptions.logAppend, "x"); }, 1207},
      {"no such program", [this] { CopyToField(engineOptions.exePath, (dir / "none").string()); },
       1217},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFake({});
    c.setUp();
    testing::RecordingDialogs messages;
    SetEngineDialogs(&messages);
    record().state = Disconnecting;  // as every ended run leaves it

    EXPECT_FALSE(StartOpenVpn(kConnection));
    EXPECT_EQ(MessageNumbers(messages), std::vector<int>{c.message});
    EXPECT_EQ(record().state, Disconnected);
    EXPECT_EQ(record().exitEvent, 0);
    EXPECT_TRUE(fake->Pids().empty());
    EXPECT_EQ(LeftOverFolders(), 0u);
    SetEngineDialogs(&dialogs);
    SetUp();
  }
}

TEST_F(ProcessControlTest, ANewStartWritesItsTextsOnlyOnceThePreviousRunHasEnded) {
  // On SIGTERM the fake takes a moment to end, as openvpn does while it closes the tunnel.
  UseFake({"trap 'echo TERM >> \"$F/terms\"; sleep 0.5; exit 0' TERM\n" +
           std::string(FakeOpenVpn::kWaitForTerm)});
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForStarts(1));
  const pid_t first = fake->Pids()[0];

  StopOpenVpn(kConnection);
  bool firstEndedWhenFilled = false;
  ASSERT_TRUE(StartOpenVpn(kConnection, [&](EngineConnection& starting) {
    firstEndedWhenFilled = ProcessGone(first);
    CopyToField(starting.userName, "bob");
  }));
  EXPECT_TRUE(firstEndedWhenFilled);
  ASSERT_TRUE(WaitForStarts(2));
  EXPECT_STREQ(record().userName, "bob");
}

TEST_F(ProcessControlTest, AProgramOpenVpnLeavesBehindDoesNotHoldTheRunOpen) {
  // As an up script that starts a background job: the job inherits openvpn's output.
  UseFake({"sleep 600 & echo $! > \"$F/job\"\n" + FakeOpenVpn::Say({"running"}) +
           FakeOpenVpn::kWaitForTerm});
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "job"); }));
  std::string job;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream(dir / "job") >> job;
    return !job.empty();
  }));

  StopOpenVpn(kConnection);
  const bool ended = WaitForRunEnd();
  kill(static_cast<pid_t>(std::stol(job)), SIGKILL);
  EXPECT_TRUE(ended) << "the run waited for the background job";
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_TRUE(ProcessGone(fake->Pids()[0]));
  EXPECT_EQ(LeftOverFolders(), 0u);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(ProcessControlTest, ANewStartWaitsForThePreviousRunToEnd) {
  UseFake({FakeOpenVpn::kWaitForTerm});
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForStarts(1));

  StopOpenVpn(kConnection);
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForStarts(2));
  EXPECT_TRUE(ProcessGone(fake->Pids()[0]));
  // The first run's end did not touch the second run.
  EXPECT_EQ(record().state, Connecting);
  EXPECT_EQ(record().exitEvent, fake->Pids()[1]);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(ProcessControlTest, AStopDuringThePreconnectScriptEndsTheRunItStarts) {
  // The stop comes from another thread while the start waits for its pre-connect script: there
  // is no openvpn to signal yet, but the one started next must not be left running.
  UseFake({FakeOpenVpn::kWaitForTerm});
  std::ofstream(dir / "Name_pre.sh") << "touch started\nwhile [ ! -e go ]; do sleep 0.05; done\n";
  std::thread start([] { EXPECT_TRUE(StartOpenVpn(kConnection)); });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "started"); }));
  StopOpenVpn(kConnection);
  std::ofstream(dir / "go").flush();
  start.join();

  // The fake waits for SIGTERM (which may come before it can even record it): the run ends only
  // when the start has passed the stop on.
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(ProcessControlTest, ARunThatIgnoresSigtermHoldsOffNewStartsUntilItIsEndedAtClose) {
  UseFake({"trap '' TERM\ntouch ignoring\nwhile :; do sleep 1 </dev/null >/dev/null 2>&1; done\n"});
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "ignoring"); }));
  StopOpenVpn(kConnection);

  EXPECT_FALSE(StartOpenVpn(kConnection));
  EXPECT_EQ(MessageNumbers(dialogs), std::vector<int>{1221});
  // Left to the run that is still ending, whose end is reported in turn.
  EXPECT_EQ(record().state, Disconnecting);
  EXPECT_EQ(fake->Pids().size(), 1u);

  EXPECT_TRUE(JoinOpenVpnRuns(std::chrono::seconds(4)));
  EXPECT_EQ(record().state, Disconnected);
  // That end stands for the refused start, which the message has explained.
  EXPECT_EQ(record().endExplained, 1);
  EXPECT_TRUE(ProcessGone(fake->Pids()[0]));
  EXPECT_EQ(LeftOverFolders(), 0u);
}

TEST_F(ProcessControlTest, ClosingDoesNotStartARejectedConnectionAgain) {
  // Stopped after a rejected login, a run is started again when it ends; not while closing.
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "running");
    testing::TempDir caseDir;
    UseFake({FakeOpenVpn::Say({"Received AUTH_FAILED control message", "marker"}) +
                 FakeOpenVpn::kWaitForTerm,
             ""},
            caseDir.path());
    testing::LogCapture log;
    ASSERT_TRUE(StartOpenVpn(kConnection));
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(u"marker"); }));

    if (closing) {
      // A stop that openvpn has not obeyed yet when the window closes.
      record().state = Disconnecting;
      EXPECT_TRUE(JoinOpenVpnRuns(std::chrono::seconds(10)));
    } else {
      StopOpenVpn(kConnection);
    }
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(fake->Pids().size(), closing ? 1u : 2u);
    EXPECT_EQ(record().state, Disconnected);
    SetUp();
  }
}

// After a rejected login the user stops again once the stopped openvpn has closed its output but
// not yet exited: there is nothing left to signal, and the run must not be started again.
TEST_F(ProcessControlTest, AStopAfterTheRejectedRunHasEndedIsNotUndoneByTheRestart) {
  // On SIGTERM the first start closes its output and lingers until the test lets it exit.
  UseFake(
      {"trap 'echo TERM >> \"$F/terms\"; exec >/dev/null 2>&1; touch \"$F/lingering\";"
       " while [ ! -e \"$F/go\" ]; do sleep 0.05; done; exit 0' TERM\n" +
           FakeOpenVpn::Say({"Received AUTH_FAILED control message", "marker"}) +
           FakeOpenVpn::kWaitForTerm,
       FakeOpenVpn::kWaitForTerm});
  testing::LogCapture log;
  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains(u"marker"); }));
  StopOpenVpn(kConnection);
  // The monitor has seen the output end and let go of the exit event; it waits for the exit.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "lingering"); }));
  ASSERT_TRUE(WaitUntil([&] { return record().exitEvent == 0; }));

  StopOpenVpn(kConnection);
  std::ofstream(dir / "go").flush();

  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(fake->Pids().size(), 1u);
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_TRUE(ProcessGone(fake->Pids()[0]));
}

// The real openvpn asks for the credentials on the management socket and gets them; a CA it
// cannot load then ends it before it sends anything on the network.
TEST_F(ProcessControlTest, TheRealOpenVpnGetsTheCredentialsAndNoneReachesTheLog) {
  if (!UseTheRealOpenVpn())
    GTEST_SKIP() << kRealOpenVpn << " is not installed";
  CopyToField(record().userName, "al\"ice\\x");
  CopyToField(record().password, "pa ss\"word");
  WriteProfileWithAnUnusableCa();
  testing::LogCapture log;

  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForRunEnd());

  const std::vector<std::u16string> messages = log.Messages();
  const auto logged = [&](std::u16string_view text) {
    for (const std::u16string& message : messages) {
      if (message.find(text) != std::u16string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(logged(u"MANAGEMENT: CMD 'username [...]'"));
  EXPECT_TRUE(logged(u"MANAGEMENT: CMD 'password [...]'"));
  EXPECT_TRUE(logged(u"Cannot load CA certificate file"));
  for (const std::u16string_view secret : {u"al\"ice", u"ice\\x", u"ss\"word"})
    EXPECT_FALSE(logged(secret));
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_EQ(LeftOverFolders(), 0u);
  // openvpn's own error, not a refused login.
  EXPECT_EQ(MessageNumbers(dialogs), std::vector<int>{1230});
}

// The real openvpn takes an empty user name as no answer and waits for another for ever: the run
// is ended once it has said nothing for the exchange's bound, and ends as a failed login.
TEST_F(ProcessControlTest, ARunWhoseCredentialsTheRealOpenVpnDoesNotTakeIsEnded) {
  if (!UseTheRealOpenVpn())
    GTEST_SKIP() << kRealOpenVpn << " is not installed";
  CopyToField(record().userName, "");
  WriteProfileWithAnUnusableCa();
  testing::LogCapture log;

  ASSERT_TRUE(StartOpenVpn(kConnection));
  ASSERT_TRUE(WaitForRunEnd());

  EXPECT_TRUE(
      log.Contains(u"OpenVPN did not take the user name and password: it said nothing "
                   u"more within 5 seconds of them; it is stopped."));
  EXPECT_EQ(record().state, Disconnected);
  EXPECT_EQ(record().authFailed, 0);
  // openvpn's last words as it is stopped are not the cause: the window tells of the login.
  EXPECT_EQ(record().endExplained, 0);
  EXPECT_EQ(record().loginRefused, 1);
  EXPECT_EQ(LeftOverFolders(), 0u);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// The real openvpn stops on an error of its own before the tunnel is up: the user is told that
// error, and the end is one the window adds no credentials message to.
TEST_F(ProcessControlTest, TheRealOpenVpnsOwnErrorIsReportedNotARefusedLogin) {
  if (!UseTheRealOpenVpn())
    GTEST_SKIP() << kRealOpenVpn << " is not installed";
  struct Case {
    const char* name;
    const char* profile;  // nullptr: no profile file at all
    std::vector<int> messages;
    const char* said;  // in the last message
  } cases[] = {
      // As the shipped profiles are: the service's CA is not shipped.
      {"a CA file the profile names is missing",
       "client\ndev tun\nproto tcp\nremote 127.0.0.1 9\nauth-user-pass\nnobind\n"
       "remote-cert-tls server\nca ca.crt\n",
       {1232},
       "OpenVPN cannot use the profile \"x.ovpn\": --ca fails with 'ca.crt': No such file or "
       "directory"},
      {"an option openvpn does not know", "client\nfrobnicate 1\n", {1232}, "frobnicate"},
      {"no profile", nullptr, {1514, 1514, 1232}, "Error opening configuration file: x.ovpn"},
      // A device node that does not exist: nothing is made on this machine.
      {"a tun device that cannot be opened",
       "dev tun\ndev-node /nonexistent/tun\nifconfig 10.9.0.1 10.9.0.2\nremote 127.0.0.1 9\n"
       "nobind\n",
       {1231},
       "OpenVPN could not open the tunnel device: Cannot open TUN/TAP dev /nonexistent/tun: No "
       "such file or directory (errno=2). Bringing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.profile)
      WriteProfile(c.profile);
    else
      std::filesystem::remove(dir / "x.ovpn");
    testing::RecordingDialogs messages;
    SetEngineDialogs(&messages);

    ASSERT_TRUE(StartOpenVpn(kConnection));
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(MessageNumbers(messages), c.messages);
    ASSERT_FALSE(messages.Texts().empty());
    EXPECT_NE(messages.Texts().back().find(c.said), std::string::npos) << messages.Texts().back();
    EXPECT_EQ(record().state, Disconnected);
    EXPECT_EQ(record().endExplained, 1);
    EXPECT_EQ(LeftOverFolders(), 0u);
    SetEngineDialogs(&dialogs);
  }
}

}  // namespace
}  // namespace quelin
