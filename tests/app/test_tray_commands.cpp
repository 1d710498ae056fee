// The tray icon's handlers, built offscreen: the click with the public-address check against a
// local HTTP server, the menu's caption and the busy display's sweep; and the check on its own,
// across tunnels that come and go while it runs.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/public_address_check.h"
#include "catalogue/text.h"
#include "tests/app/window_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_requests.h"

namespace quelin::testing {
namespace {

constexpr int kAnswerBound = 10'000;

class TrayCommandTest : public ::testing::Test {
 protected:
  // A window whose tunnel of `protocol` is up behind the tray icon, with the balloon of `text`.
  TfrmMainForm& Connected(const std::u16string& protocol, const QString& text) {
    MainFormServices services = system.Services();
    services.settings.ipCheckHost = addressHost;
    MainFormHooks hooks;
    hooks.DialUpHandle = [this] { return handle; };
    form = std::make_unique<TfrmMainForm>(std::move(services), std::move(hooks));
    form->Remembered().selProtocol = protocol;
    form->show();
    form->HideBehindTray();
    form->ShowBalloon(text);
    balloons = std::make_unique<QSignalSpy>(form.get(), &TfrmMainForm::balloonShown);
    return *form;
  }

  // Clicks the icon and waits until the balloon has gone out or the window is back.
  void ClickAndWait() {
    const qsizetype before = balloons->count();
    form->TrayIconClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return balloons->count() > before || form->isVisible(); },
                                kAnswerBound));
  }

  std::size_t AddressRequests() const {
    std::size_t count = 0;
    for (const RecordedRequest& request : server.Requests())
      count += request.requestLine == "GET /myip.php HTTP/1.1";
    return count;
  }

  LogCapture log;
  HttpServer server;
  std::string addressHost = server.BaseUrl();
  FakeSystem system;
  RasHandle handle = 0;
  std::unique_ptr<TfrmMainForm> form;
  std::unique_ptr<QSignalSpy> balloons;
};

TEST_F(TrayCommandTest, FirstClickAddsThePublicAddressOnceAsTheServiceSentIt) {
  server.Script("/myip.php", ScriptedResponse::Ok("198.51.100.23 "));
  struct Case {
    const char* name;
    std::u16string protocol;
    RasHandle handle;
    QString balloon;
  };
  const Case cases[] = {
      {"OpenVPN", u"OpenVPN", 0, QStringLiteral("OpenVPN Connected")},
      {"dial-up", u"PPTP", 9, QStringLiteral("Connected: 10.0.0.5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handle = c.handle;
    const std::size_t requestsBefore = AddressRequests();
    TfrmMainForm& window = Connected(c.protocol, c.balloon);
    const QString withAddress = c.balloon + QStringLiteral("\nReal IP: 198.51.100.23 ");

    ClickAndWait();
    EXPECT_EQ(window.trayBalloonText, withAddress);
    EXPECT_EQ(window.TrayIcon->toolTip(), withAddress);
    EXPECT_TRUE(window.realIpAdded);
    ASSERT_EQ(balloons->count(), 1);
    EXPECT_EQ(balloons->at(0).at(0).toString(), withAddress);
    ClickAndWait();
    EXPECT_EQ(balloons->count(), 2);
    EXPECT_EQ(window.trayBalloonText, withAddress);
    EXPECT_EQ(AddressRequests(), requestsBefore + 1);
    // With a tunnel up a click never brings the window back.
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.TrayIcon->isVisible());
  }
  // The same request as the server list's.
  const RecordedRequest request = server.Requests().back();
  EXPECT_EQ(request.headers.at("accept"), "text/html, */*");
  EXPECT_EQ(request.headers.at("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(TrayCommandTest, FailedCheckIsLoggedKeepsTheBalloonAndTheNextClickTriesAgain) {
  struct Case {
    const char* name;
    ScriptedResponse failure;
    std::u16string logLine;
  };
  const std::u16string host = FromUtf8(server.BaseUrl().substr(std::string("http://").size()));
  const Case cases[] = {
      {"an error status", ScriptedResponse::Status(503, "Service Unavailable"),
       u"Exception on ip get HTTP/1.1 503 Service Unavailable"},
      {"a captive portal's page",
       ScriptedResponse::Ok("<html>" + std::string(300, 'x') + "</html>"),
       u"Exception on ip get The response from " + host + u" is larger than 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script("/myip.php", c.failure);
    TfrmMainForm& window = Connected(u"OpenVPN", QStringLiteral("OpenVPN Connected"));
    log.Restart();
    ClickAndWait();
    EXPECT_EQ(log.Messages(), std::vector<std::u16string>{c.logLine});
    EXPECT_EQ(window.trayBalloonText, QStringLiteral("OpenVPN Connected"));
    EXPECT_EQ(balloons->count(), 1);
    EXPECT_FALSE(window.realIpAdded);

    server.Script("/myip.php", ScriptedResponse::Ok("198.51.100.23"));
    ClickAndWait();
    EXPECT_EQ(window.trayBalloonText, QStringLiteral("OpenVPN Connected\nReal IP: 198.51.100.23"));
    EXPECT_TRUE(window.realIpAdded);
  }
}

TEST_F(TrayCommandTest, UnreachableHostIsLoggedWithItsMessage) {
  {
    const HttpServer gone;  // a port that was just free: nothing answers there
    addressHost = gone.BaseUrl();
  }
  TfrmMainForm& window = Connected(u"OpenVPN", QStringLiteral("OpenVPN Connected"));
  log.Restart();
  ClickAndWait();
  const std::vector<std::u16string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(u"Exception on ip get ")) << ToUtf8(lines[0]);
  EXPECT_NE(lines[0].find(u"127.0.0.1"), std::u16string::npos) << "names the host";
  EXPECT_EQ(window.trayBalloonText, QStringLiteral("OpenVPN Connected"));
}

TEST_F(TrayCommandTest, StalledHostLeavesTheWindowAnsweringAndAClickStartsNoSecondCheck) {
  server.Script("/myip.php", ScriptedResponse::Stalled());
  TfrmMainForm& window = Connected(u"OpenVPN", QStringLiteral("OpenVPN Connected"));
  window.TrayIconClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return AddressRequests() == 1; }, kAnswerBound));
  // The event loop still runs while the host keeps the request waiting.
  bool answered = false;
  QTimer::singleShot(0, &window, [&] { answered = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, kAnswerBound));
  window.TrayIconClick();
  QTest::qWait(300);
  EXPECT_EQ(AddressRequests(), 1u);
  EXPECT_EQ(balloons->count(), 0);
  // Closing does not wait out the time-outs: the request is cancelled.
  window.close();
  form.reset();
}

// A check still running when its tunnel ends belongs in no balloon: the next tunnel's first
// click, which waits for that old answer, gets the address asked for again.
TEST_F(TrayCommandTest, OldTunnelsAnswerLeavesTheNextTunnelsBalloonToACheckOfItsOwn) {
  struct Case {
    const char* name;
    ScriptedResponse oldAnswer;
    std::vector<std::u16string> logLines;
  };
  const Case cases[] = {
      {"an address", ScriptedResponse::Ok("198.51.100.1"), {}},
      {"a failure",
       ScriptedResponse::Status(503, "Service Unavailable"),
       {u"Exception on ip get HTTP/1.1 503 Service Unavailable"}},
  };
  const std::string withAddress = "OpenVPN Connected\nReal IP: 203.0.113.2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerGate gate;
    server.Script("/myip.php", gate.Hold(c.oldAnswer));
    const std::size_t requestsBefore = AddressRequests();
    TfrmMainForm& window = Connected(u"OpenVPN", QStringLiteral("Connected"));
    window.StateChanged(kOpenVpnConnected);
    window.TrayIconClick();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AddressRequests() == requestsBefore + 1; }, kAnswerBound));
    // The run ends and the next one is up while the check still waits for its answer.
    window.StateChanged(kOpenVpnEndExplained);
    window.StateChanged(kOpenVpnConnected);
    server.Script("/myip.php", ScriptedResponse::Ok("203.0.113.2"));
    log.Restart();
    const qsizetype before = balloons->count();
    window.TrayIconClick();
    gate.Open();

    ASSERT_TRUE(QTest::qWaitFor([&] { return balloons->count() > before; }, kAnswerBound));
    EXPECT_EQ(balloons->count(), before + 1);
    EXPECT_EQ(balloons->last().at(0).toString().toStdString(), withAddress);
    EXPECT_EQ(window.trayBalloonText.toStdString(), withAddress);
    EXPECT_EQ(window.TrayIcon->toolTip().toStdString(), withAddress);
    EXPECT_TRUE(window.realIpAdded);
    EXPECT_EQ(AddressRequests(), requestsBefore + 2);
    EXPECT_EQ(log.Messages(), c.logLines);
  }
}

// The check alone: an answer that comes after a tunnel change is handed on as not current, and a
// start for the new tunnel made meanwhile asks once more, but only for the tunnel still up.
TEST(PublicAddressCheckTest, AnswerAfterATunnelChangeIsNotCurrentAndAStartMeanwhileAsksAgain) {
  using Answers = std::vector<std::pair<std::string, bool>>;
  struct Case {
    const char* name;
    bool startForTheNewTunnel;
    bool changeAgain;  // after that start, before the old answer
    Answers answers;   // bodies, and whether each was current
  };
  const Case cases[] = {
      {"no start meanwhile", false, false, {{"198.51.100.1", false}}},
      {"a start meanwhile", true, false, {{"198.51.100.1", false}, {"203.0.113.2", true}}},
      {"a start, then its tunnel goes too", true, true, {{"198.51.100.1", false}}},
  };
  const std::unique_ptr<IHttp> http = CreateBuildHttp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerGate gate;
    HttpServer server;
    server.Script(kPublicAddressPath, gate.Hold(ScriptedResponse::Ok("198.51.100.1")));
    ServiceSettings settings;
    settings.ipCheckHost = server.BaseUrl();
    Answers answers;
    PublicAddressCheck check(*http, settings, [&](const HttpResponse& response, bool current) {
      answers.emplace_back(response.body, current);
    });
    ASSERT_TRUE(check.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, kAnswerBound));
    check.TunnelChanged();
    server.Script(kPublicAddressPath, ScriptedResponse::Ok("203.0.113.2"));
    if (c.startForTheNewTunnel) {
      EXPECT_FALSE(check.Start());
    }
    if (c.changeAgain)
      check.TunnelChanged();
    gate.Open();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return answers.size() == c.answers.size() && !check.Running(); }, kAnswerBound));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(server.Requests().size(), c.answers.size());
  }
}

TEST_F(TrayCommandTest, ClickWithNothingConnectedBringsTheWindowBack) {
  server.Script("/myip.php", ScriptedResponse::Ok("198.51.100.23"));
  for (const bool addressKnown : {true, false}) {
    SCOPED_TRACE(addressKnown ? "address known" : "address checked first");
    TfrmMainForm& window = Connected(u"PPTP", QStringLiteral("Disconnect"));
    window.realIpAdded = addressKnown;
    ClickAndWait();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.TrayIcon->isVisible());
    EXPECT_EQ(balloons->count(), 0);
  }
}

TEST_F(TrayCommandTest, MenuCaptionFollowsTheTunnel) {
  struct Case {
    std::u16string protocol;
    RasHandle handle;
    const char* caption;
  };
  const Case cases[] = {
      {u"OpenVPN", 0, "&Disconnect"},
      {u"L2TP", 4, "&Disconnect"},
      {u"PPTP", 0, "E&xit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    handle = c.handle;
    TfrmMainForm& window = Connected(c.protocol, QStringLiteral("Connected"));
    Q_EMIT window.PopupMenu->aboutToShow();
    EXPECT_EQ(window.N1->text(), QString::fromLatin1(c.caption));
  }
}

TEST_F(TrayCommandTest, BusyDisplayMovesByTwoAndWrapsAtTheEnd) {
  TfrmMainForm& window = Connected(u"OpenVPN", QStringLiteral("Connected"));
  window.ProgressBar->setValue(94);
  std::vector<int> positions;
  for (int tick = 0; tick < 4; ++tick) {
    window.TimerTimer();
    positions.push_back(window.ProgressBar->value());
  }
  EXPECT_EQ(positions, (std::vector<int>{96, 98, 0, 2}));
  // The connecting look's timer drives it.
  window.ShowConnecting();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar->value() >= 10; }, kAnswerBound));
  window.ShowIdle();
}

}  // namespace
}  // namespace quelin::testing
