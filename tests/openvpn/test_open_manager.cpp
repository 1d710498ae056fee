// The OpenVPN manager's poll and commands, and the window's answer to its two events: over the
// real engine settings (hive files), the installed openvpn and the window built offscreen.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/fMainForm.h"
#include "catalogue/profile_port.h"
#include "diagnostics/Log.h"
#include "openvpn/Openmanager.h"
#include "openvpn/engine_options.h"
#include "platform/registry_hive.h"
#include "tests/support/fake_openvpn.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventBound = 10s;
// Long enough for at least two ticks of the poll: what has not happened by then never will.
constexpr auto kQuietSpell = 2 * TOpenManager::kPollInterval + 200ms;

const std::string kCredentialsError = "Error connection. Invalid username or password.";
const std::string kTunnelNotUpError =
    "Error connection. The VPN tunnel did not come up; OpenVPN's messages are in " + LogFilePath() +
    ".";

EngineConnection& Record() {
  return engineOptions.connections[0];
}

struct RecordingNotify : IOpenManagerNotify {
  void StateChanged(int event) override { events.push_back(event); }
  std::vector<int> events;
};

// Real hive files in a fresh folder; the engine's defaults resolve to the installed openvpn.
struct EngineHives {
  TempDir folder;
  HiveRegistry registry{folder / "user.reg", folder / "machine.reg", [](const std::string&) {}};
};

class OpenManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = std::make_unique<TOpenManager>(&notify);
    ASSERT_TRUE(manager->Initialize(hives.registry, dialogs));
  }

  // Waits until the recorded events have reached the count; false when the bound passed.
  bool EventsReach(std::size_t count) {
    return QTest::qWaitFor([&] { return notify.events.size() >= count; },
                           static_cast<int>(std::chrono::milliseconds(kEventBound).count()));
  }
  static void StayQuiet() { QTest::qWait(static_cast<int>(kQuietSpell.count())); }

  LogCapture logHold;  // runs log; keeps this test out of the window tests' captures
  EngineHives hives;
  RecordingDialogs dialogs;
  RecordingNotify notify;
  std::unique_ptr<TOpenManager> manager;
};

TEST_F(OpenManagerTest, PollReportsOnlyTheTunnelComingUpAndTheRunEnding) {
  struct Step {
    ConnectionState state;
    std::vector<int> events;
  };
  const Step steps[] = {
      {Connecting, {}},    {Connected, {0}},          {Reconnecting, {0}},
      {Connected, {0, 0}}, {Disconnected, {0, 0, 1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    Record().state = step.state;
    if (step.events.size() > notify.events.size())
      ASSERT_TRUE(EventsReach(step.events.size()));
    else
      StayQuiet();
    EXPECT_EQ(notify.events, step.events);
  }
  // The ended run is stopped once, which leaves it Disconnecting: the end is not reported again.
  EXPECT_EQ(Record().state, Disconnecting);
  StayQuiet();
  EXPECT_EQ(notify.events, (std::vector<int>{0, 0, 1}));
}

// A change made on a run's thread reaches the window through a queued call, without waiting for
// the poll: only posted calls are delivered here, never the poll's timer. The poll that follows
// finds nothing new.
TEST_F(OpenManagerTest, AStateChangeIsReportedBeforeTheNextPollTickAndOnlyOnce) {
  const struct {
    ConnectionState state;
    std::vector<int> events;
  } steps[] = {
      {Connecting, {}},
      {Connected, {0}},
      {Disconnected, {0, 1}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.state);
    std::thread monitor([&] { Record().state = step.state; });
    monitor.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(notify.events, step.events);
  }
  StayQuiet();  // longer than a poll period
  EXPECT_EQ(notify.events, (std::vector<int>{0, 1}));
  EXPECT_EQ(Record().state, Disconnecting);
}

TEST_F(OpenManagerTest, NoEventAfterShutdown) {
  ASSERT_TRUE(manager->Shutdown(std::chrono::seconds(5)));
  std::thread monitor([] { Record().state = Connected; });
  monitor.join();
  StayQuiet();
  EXPECT_TRUE(notify.events.empty());
}

TEST_F(OpenManagerTest, TunnelThatComesAndGoesWithinOneTickIsReportedAsItsEnd) {
  Record().state = Connecting;
  StayQuiet();
  Record().state = Connected;
  Record().state = Disconnected;
  ASSERT_TRUE(EventsReach(1));
  EXPECT_EQ(notify.events, std::vector<int>{1});
}

// The engine's message explains the end of a tunnel that was up. That end stays the tunnel's own
// once the poll saw it up, and is an explained one when the tunnel came and went between two
// looks, so that the window adds no message about a tunnel that never came up.
TEST_F(OpenManagerTest, AnExplainedEndIsTheTunnelsOwnOnceItWasSeenUp) {
  for (const bool seenUp : {true, false}) {
    SCOPED_TRACE(seenUp ? "seen up" : "come and gone between two looks");
    notify.events.clear();
    Record().state = Connecting;
    StayQuiet();
    Record().state = Connected;
    if (seenUp) {
      ASSERT_TRUE(EventsReach(1));
    }
    Record().endExplained = 1;
    Record().state = Disconnected;
    ASSERT_TRUE(EventsReach(seenUp ? 2 : 1));
    EXPECT_EQ(notify.events, seenUp ? (std::vector<int>{0, 1}) : (std::vector<int>{2}));
  }
}

TEST_F(OpenManagerTest, ADropRightAfterTheConnectedEventIsStillReported) {
  // The tunnel drops while the window handles the connected event, between the poll's reading
  // of the state and the end of its tick.
  struct DroppingNotify : IOpenManagerNotify {
    void StateChanged(int event) override {
      events.push_back(event);
      if (event == 0)
        Record().state = Disconnected;
    }
    std::vector<int> events;
  } dropping;
  manager.reset();  // one poll of the record only
  TOpenManager droppingManager(&dropping);
  Record().state = Connected;
  ASSERT_TRUE(QTest::qWaitFor([&] { return dropping.events.size() >= 2; },
                              static_cast<int>(std::chrono::milliseconds(kEventBound).count())));
  EXPECT_EQ(dropping.events, (std::vector<int>{0, 1}));
}

TEST_F(OpenManagerTest, DisconnectReportsTheTunnelUpAtOnceEvenWithoutARun) {
  manager->Disconnect();
  EXPECT_EQ(notify.events, std::vector<int>{0});
  EXPECT_EQ(Record().state, Disconnecting);
  StayQuiet();
  EXPECT_EQ(notify.events, std::vector<int>{0});
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(OpenManagerTest, TextsThatOpenVpnCannotTakeAreRefusedNotCut) {
  struct Case {
    const char* name;
    QString userName;
    QString password;
    const char* message;
  };
  const QString fits = QString(49, u'u');
  const char* const kControlPassword =
      "The password contains a line break or another control character, which cannot be sent "
      "to the server. Please type it again.";
  const char* const kControlUserName =
      "The user name contains a line break or another control character, which cannot be sent "
      "to the server. Please type it again.";
  const Case cases[] = {
      {"user name of 50 bytes", QString(50, u'u'), QStringLiteral("pw"),
       "The user name is too long: at most 49 bytes are allowed."},
      {"password of 50 bytes", fits, QString(50, u'p'),
       "The password is too long: at most 49 bytes are allowed."},
      // 25 letters, but two bytes each in the 8-bit text openvpn gets.
      {"password of 25 two-byte letters", fits, QString(25, u'\u00e9'),
       "The password is too long: at most 49 bytes are allowed."},
      // A line break would end the management command early and send the rest as a command.
      {"password pasted with its line end", QStringLiteral("user"),
       QStringLiteral("Tr0ub4dor\nsecretpart"), kControlPassword},
      {"password with a carriage return", QStringLiteral("user"),
       QStringLiteral("abc\rsignal SIGTERM"), kControlPassword},
      {"password with a NUL", QStringLiteral("user"), QString::fromUtf16(u"ab\0cd", 5),
       kControlPassword},
      {"user name with a tab", QStringLiteral("us\ter"), QStringLiteral("pw"), kControlUserName},
      {"user name with DEL", QStringLiteral("us\x7f"), QStringLiteral("pw"), kControlUserName},
      // openvpn takes it as no answer and waits for another.
      {"empty user name", QString(), QStringLiteral("pw"),
       "Please type the user name of your VPN account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notify.events.clear();
    const std::size_t boxesBefore = dialogs.Boxes().size();
    // The state every ended run leaves behind: a refusal must still end the connecting look.
    Record().state = Disconnecting;
    EXPECT_TRUE(manager->Connect(c.userName, c.password, QStringLiteral("x.ovpn")));
    ASSERT_EQ(dialogs.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(dialogs.Boxes().back().text, c.message);
    EXPECT_EQ(Record().process, 0) << "nothing may start";
    ASSERT_TRUE(EventsReach(1));
    // The end is reported as one the user has been told the cause of: no credentials message.
    EXPECT_EQ(notify.events, std::vector<int>{2});
    // No cut copy of a refused text reaches the engine's fields.
    EXPECT_STREQ(Record().userName, "");
    EXPECT_STREQ(Record().password, "");
  }
}

TEST_F(OpenManagerTest, TextsRefusedWhileThePreviousRunIsEndingReportItsEndOnce) {
  // On SIGTERM the fake keeps its output open until the test lets it exit: the run is ending.
  TempDir fakeFolder;
  const FakeOpenVpn fake(fakeFolder.path(),
                         {"trap 'echo TERM >> \"$F/terms\"; touch \"$F/ending\";"
                          " while [ ! -e \"$F/go\" ]; do sleep 0.05; done; exit 0' TERM\n"
                          "touch \"$F/ready\"\n" +
                          std::string(FakeOpenVpn::kWaitForTerm)});
  CopyToField(engineOptions.exePath, fake.Path());
  // openvpn runs in the profile folder; the profile itself is the fake's business.
  std::filesystem::create_directories(ServersFolder());
  EXPECT_TRUE(
      manager->Connect(QStringLiteral("user"), QStringLiteral("pw"), QStringLiteral("x.ovpn")));
  // Once its own trap is set.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(fakeFolder / "ready"); }));
  manager->Disconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(fakeFolder / "ending"); }));

  EXPECT_TRUE(manager->Connect(QString(50, u'u'), QStringLiteral("pw"), QStringLiteral("x.ovpn")));
  EXPECT_EQ(dialogs.Boxes().back().text,
            "The user name is too long: at most 49 bytes are allowed.");
  StayQuiet();
  EXPECT_EQ(notify.events, std::vector<int>{0}) << "the run has not ended yet";

  std::ofstream(fakeFolder / "go").flush();
  ASSERT_TRUE(EventsReach(2));
  StayQuiet();
  // That end stands for the refused start, which has been explained.
  EXPECT_EQ(notify.events, (std::vector<int>{0, 2}));
  EXPECT_EQ(fake.Pids().size(), 1u);
  // Joins the run's engine threads.
  EXPECT_TRUE(manager->Shutdown(10s));
}

TEST_F(OpenManagerTest, StartThatFailsAfterAnEarlierRunStillEndsTheConnectingLook) {
  // A priority name in lower case is refused by the start (message 1206) before any process.
  RegValue priority;
  priority.text = "normal_priority_class";
  ASSERT_EQ(
      hives.registry.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "priority", priority),
      kRegSuccess);
  ASSERT_TRUE(manager->Initialize(hives.registry, dialogs));
  Record().state = Disconnecting;
  EXPECT_TRUE(
      manager->Connect(QStringLiteral("user"), QStringLiteral("pw"), QStringLiteral("x.ovpn")));
  ASSERT_TRUE(EventsReach(1));
  EXPECT_EQ(notify.events, std::vector<int>{2});
  ASSERT_FALSE(dialogs.Texts().empty());
  EXPECT_NE(dialogs.Texts().back().find("1206"), std::string::npos);
}

// The window starts the engine without its version check and asks for it once it is shown; a
// Connect that comes first runs it itself, and a check that fails refuses the start.
TEST_F(OpenManagerTest, AVersionCheckLeftForLaterRunsAtTheFirstConnect) {
  struct Case {
    const char* name;
    std::string versionQuery;  // what the fake does when asked for its version
    bool starts;
  };
  const Case cases[] = {
      {"openvpn answers", FakeOpenVpn::Say({"OpenVPN 2.6.14 x86_64-pc-linux-gnu"}), true},
      {"openvpn prints no version", "", false},
  };
  std::filesystem::create_directories(ServersFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fakeFolder;
    const FakeOpenVpn fake(
        fakeFolder.path(),
        {c.versionQuery, "touch \"$F/ready\"\n" + std::string(FakeOpenVpn::kWaitForTerm)});
    RegValue exe;
    exe.text = fake.Path();
    ASSERT_EQ(hives.registry.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "exe_path", exe),
              kRegSuccess);
    notify.events.clear();
    manager = std::make_unique<TOpenManager>(&notify);
    ASSERT_TRUE(manager->InitializeWithoutVersionCheck(hives.registry, dialogs));
    EXPECT_TRUE(fake.Arguments().empty()) << "openvpn ran before its check was asked for";

    EXPECT_TRUE(
        manager->Connect(QStringLiteral("user"), QStringLiteral("pw"), QStringLiteral("x.ovpn")));
    if (c.starts) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(fakeFolder / "ready"); }));
      manager->Disconnect();
      ASSERT_TRUE(EventsReach(2));
    } else {
      // Refused as every start the engine refuses: the end it has explained.
      ASSERT_TRUE(EventsReach(1));
      StayQuiet();
      EXPECT_EQ(notify.events, std::vector<int>{2});
    }
    const std::vector<std::string> starts = fake.Arguments();
    ASSERT_EQ(starts.size(), c.starts ? 2u : 1u);
    EXPECT_EQ(starts[0], "--version");
    // Asked again, the check is not run again.
    EXPECT_EQ(manager->CheckOpenVpn(), c.starts);
    EXPECT_EQ(fake.Arguments().size(), starts.size());
    EXPECT_TRUE(manager->Shutdown(10s));
  }
}

// A run that ends before the tunnel is up is reported with what the engine knows of the cause,
// from what the stand-in openvpn says before it exits.
TEST_F(OpenManagerTest, ARunThatNeverCameUpIsReportedWithItsCause) {
  struct Case {
    const char* name;
    std::vector<std::string> said;
    int event;
  };
  const Case cases[] = {
      {"openvpn refused the login",
       {"AUTH: Received control message: AUTH_FAILED",
        "SIGTERM[soft,auth-failure] received, process exiting"},
       kOpenVpnLoginRefused},
      {"openvpn gave up on a server that does not answer",
       {"[UNDEF] Inactivity timeout (--ping-exit), exiting",
        "SIGTERM[soft,ping-exit] received, process exiting"},
       kOpenVpnDisconnected},
      {"openvpn ended without a word", {}, kOpenVpnDisconnected},
      {"openvpn stopped on an error of its own, which the engine shows",
       {"Options error: --ca fails with 'ca.crt': No such file or directory (errno=2)"},
       kOpenVpnEndExplained},
  };
  std::filesystem::create_directories(ServersFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fakeFolder;
    std::string body;
    for (const std::string& line : c.said)
      body += FakeOpenVpn::Say({line});
    const FakeOpenVpn fake(fakeFolder.path(),
                           {FakeOpenVpn::Say({"OpenVPN 2.6.14 x86_64-pc-linux-gnu"}), body});
    RegValue exe;
    exe.text = fake.Path();
    ASSERT_EQ(hives.registry.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "exe_path", exe),
              kRegSuccess);
    notify.events.clear();
    manager = std::make_unique<TOpenManager>(&notify);
    ASSERT_TRUE(manager->Initialize(hives.registry, dialogs));

    EXPECT_TRUE(
        manager->Connect(QStringLiteral("user"), QStringLiteral("pw"), QStringLiteral("x.ovpn")));
    ASSERT_TRUE(EventsReach(1));
    EXPECT_EQ(notify.events, std::vector<int>{c.event});
    EXPECT_TRUE(manager->Shutdown(10s));
  }
}

// The window, built offscreen, as the manager's notify target.
class WindowEventsTest : public ::testing::Test {
 protected:
  WindowEventsTest() : window(Services(dialogs), MainFormHooks{}) {}

  // A desktop with a notification area, so that the window hides behind the tray icon.
  static MainFormServices Services(IDialogs& dialogs) {
    MainFormServices services{dialogs, ServiceSettings{}, [] { return true; },
                              [](char16_t*, std::size_t) { return false; },
                              [](const QUrl&) { return true; }};
    services.trayAvailable = [] { return true; };
    return services;
  }

  // What ShowConnecting leaves: busy display on, input controls disabled.
  void LookConnecting() {
    window.Timer->start();
    window.ProgressBar->show();
    window.btnConnect->setEnabled(false);
    window.edLogin->setEnabled(false);
    window.lblPort->setEnabled(false);
    window.cbPort->setEnabled(false);
  }

  RecordingDialogs dialogs;
  LogCapture log;
  TfrmMainForm window;
};

TEST_F(WindowEventsTest, EachEventShowsItsOutcome) {
  struct Case {
    const char* name;
    bool wasConnected;
    int event;
    std::u16string logLine;
    std::vector<std::string> boxes;
    QString balloon;
    bool wasConnectedAfter;
    bool realIpAddedAfter;
    bool trayShown;
  };
  const Case cases[] = {
      // A tunnel that comes up has its public address yet to be asked for.
      {"connected",
       false,
       0,
       u"OpenVPN connected",
       {},
       QStringLiteral("OpenVPN Connected"),
       true,
       false,
       true},
      {"run ended before the tunnel came up, for a cause the engine cannot name",
       false,
       1,
       u"OpenVPN disconnected",
       {kTunnelNotUpError},
       QStringLiteral("Connected"),
       false,
       true,
       false},
      {"run ended before the tunnel came up: the login was refused",
       false,
       3,
       u"OpenVPN disconnected",
       {kCredentialsError},
       QStringLiteral("Connected"),
       false,
       true,
       false},
      {"run ended before the tunnel came up, the engine having said why",
       false,
       2,
       u"OpenVPN disconnected",
       {},
       QStringLiteral("Connected"),
       false,
       true,
       false},
      {"disconnected while connecting, then the engine said why the run ended",
       true,
       2,
       u"OpenVPN disconnected",
       {},
       QStringLiteral("Disconnect"),
       true,
       false,
       false},
      {"tunnel lost",
       true,
       1,
       u"OpenVPN disconnected",
       {},
       QStringLiteral("Disconnect"),
       true,
       false,
       false},
      {"disconnected while connecting, then the login was refused",
       true,
       3,
       u"OpenVPN disconnected",
       {},
       QStringLiteral("Disconnect"),
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDialogs& boxes = dialogs;
    const std::size_t boxesBefore = boxes.Boxes().size();
    window.trayBalloonText = QStringLiteral("Connected");
    window.TrayIcon->setVisible(false);
    window.show();
    window.cbPort->addItem(QStringLiteral("UDP 1194"));
    window.cbPort->setCurrentIndex(window.cbPort->count() - 1);
    LookConnecting();
    window.wasConnected = c.wasConnected;
    window.realIpAdded = true;
    log.Restart();

    window.StateChanged(c.event);

    EXPECT_EQ(log.Messages(), std::vector<std::u16string>{c.logLine});
    std::vector<std::string> shown;
    for (std::size_t i = boxesBefore; i < boxes.Boxes().size(); ++i)
      shown.push_back(boxes.Boxes()[i].text);
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(window.trayBalloonText, c.balloon);
    if (c.balloon != QStringLiteral("Connected")) {
      EXPECT_EQ(window.TrayIcon->toolTip(), c.balloon);
    }
    EXPECT_EQ(window.wasConnected, c.wasConnectedAfter);
    EXPECT_EQ(window.realIpAdded, c.realIpAddedAfter);
    EXPECT_EQ(window.TrayIcon->isVisible(), c.trayShown);
    // The ends neither show nor hide the window; event 0 hides it behind the tray icon.
    EXPECT_EQ(window.isVisible(), c.event != 0);
    // The idle look in every case.
    EXPECT_FALSE(window.Timer->isActive());
    EXPECT_FALSE(window.ProgressBar->isVisible());
    EXPECT_TRUE(window.btnConnect->isEnabled());
    EXPECT_TRUE(window.edLogin->isEnabled());
    EXPECT_TRUE(window.lblPort->isEnabled());
    EXPECT_TRUE(window.cbPort->isEnabled());
  }
}

TEST_F(WindowEventsTest, IdleLookLeavesTheDialUpPortDisabled) {
  window.cbPort->addItem(QStringLiteral("Auto"));
  window.cbPort->setCurrentIndex(0);
  LookConnecting();
  window.StateChanged(0);
  EXPECT_FALSE(window.cbPort->isEnabled());
  EXPECT_TRUE(window.lblPort->isEnabled());
}

TEST_F(WindowEventsTest, OtherEventValuesDoNothing) {
  LookConnecting();
  log.Restart();
  window.StateChanged(4);
  window.StateChanged(-1);
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(window.Timer->isActive());
  EXPECT_TRUE(dialogs.Boxes().empty());
}

}  // namespace
}  // namespace quelin::testing
