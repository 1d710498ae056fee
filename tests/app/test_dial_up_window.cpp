// The whole window over the simulated dial-up service, played from the demonstration scenarios
// in docs/scenarios (without their pauses): Connect to the tray and a drop seen by the drop
// watch, a new connection after a drop, a rejected password, the tray menu's hang-up and the
// close's. The public address comes from a local HTTP server.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/text.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "tests/app/window_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::u16string>;

constexpr int kWaitMs = 10000;
// A line that drops only when asked after this often: the drop watch alone asks once a second.
constexpr std::uint32_t kQueriesBeforeDrop = 1000;

// A demonstration scenario as a test plays it: no pause between the states.
RasScenario Demonstration(const char* name) {
  RasScenario scenario = LoadRasScenario(std::string(QUELIN_SOURCE_DIR "/docs/scenarios/") + name);
  scenario.dialStepDelay = 0ms;
  return scenario;
}

// The lines of `all` from the first one that starts with `first`.
Lines From(const Lines& all, std::u16string_view first) {
  for (auto line = all.begin(); line != all.end(); ++line) {
    if (line->starts_with(first))
      return Lines(line, all.end());
  }
  return {};
}

class DialUpWindowTest : public ::testing::Test {
 protected:
  TfrmMainForm& Build(RasScenario scenario) {
    ras = std::make_unique<SimulatedRas>(std::move(scenario));
    MainFormServices services = system.Services();
    services.ras = *ras;
    services.settings.ipCheckHost = addressServer.BaseUrl();
    form = std::make_unique<TfrmMainForm>(std::move(services), MainFormHooks{});
    form->show();
    return *form;
  }

  void Connect(const std::u16string& protocol) {
    form->Remembered().selProtocol = protocol;
    form->Remembered().selAddress = u"pptp-ams.quelin.example";
    // The cascade's look for a dial-up protocol: "Auto", disabled.
    form->cbPort->clear();
    form->cbPort->addItem(QStringLiteral("Auto"));
    form->cbPort->setCurrentIndex(0);
    form->cbPort->setEnabled(false);
    form->edLogin->setText(QStringLiteral("alice"));
    form->edPassword->setText(QStringLiteral("secret"));
    log.Restart();
    QTest::mouseClick(form->btnConnect, Qt::LeftButton);
  }

  // Asks after the line until the scenario's drop has come: the drop watch's next tick sees it.
  void LetDrop() {
    RasConnStatus status{};
    status.dwSize = kRasConnStatusSize;
    for (std::uint32_t query = 0; query < kQueriesBeforeDrop; ++query)
      ras->GetConnectStatus(form->dialUp.hRasConn.load(), status);
  }

  bool WaitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kWaitMs);
  }

  HttpServer addressServer;
  LogCapture log;
  FakeSystem system;
  // The service outlives the window, as in the program.
  std::unique_ptr<SimulatedRas> ras;
  std::unique_ptr<TfrmMainForm> form;
};

TEST_F(DialUpWindowTest, PptpComesUpBehindTheTrayAndItsDropIsSeen) {
  RasScenario scenario = Demonstration("pptp-up-then-drop.scenario");
  scenario.drop = RasDrop{2, RasDrop::Unit::StatusQueries, RasDrop::Outcome::Disconnected};
  TfrmMainForm& window = Build(std::move(scenario));
  Connect(u"PPTP");
  EXPECT_TRUE(window.Timer->isActive());

  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible() && window.TrayIcon->isVisible(), kWaitMs);
  EXPECT_EQ(window.trayBalloonText, QStringLiteral("Connected: 10.8.0.6"));
  EXPECT_EQ(window.TrayIcon->toolTip(), window.trayBalloonText);
  EXPECT_FALSE(window.Timer->isActive());
  EXPECT_TRUE(window.TimerControl->isActive());
  EXPECT_NE(window.dialUp.hRasConn.load(), 0u);
  const Lines states = {u"OpenPort: Ok",        u"PortOpened: Ok",          u"ConnectDevice: Ok",
                        u"DeviceConnected: Ok", u"AllDevicesConnected: Ok", u"Authenticate: Ok",
                        u"AuthNotify: Ok",      u"Authenticated: Ok",       u"Connected: Ok"};
  QTRY_COMPARE_WITH_TIMEOUT(From(log.Messages(), u"OpenPort"), states, kWaitMs);
  QStringList memo;
  for (const std::u16string& line : states)
    memo << QString::fromStdU16String(line);
  QTRY_COMPARE_WITH_TIMEOUT(window.Memo->toPlainText(), memo.join(u'\n'), kWaitMs);

  // The drop watch's third tick finds the line down.
  QTRY_COMPARE_WITH_TIMEOUT(window.trayBalloonText, QStringLiteral("Disconnect"), kWaitMs);
  EXPECT_FALSE(window.TimerControl->isActive());
  EXPECT_EQ(window.dialUp.hRasConn.load(), 0u);
  window.PopupMenuPopup();
  EXPECT_EQ(window.N1->text(), QStringLiteral("E&xit"));
  window.close();
}

// A line that drops by itself takes its public address along, though the menu never hung up: the
// next connection's first click asks for its own, also when the old check was still running at
// the drop.
TEST_F(DialUpWindowTest, AfterADropTheNextConnectionsFirstClickAsksForItsAddress) {
  struct Case {
    const char* name;
    bool answeredBeforeTheDrop;
  };
  const Case cases[] = {
      {"the address was shown before the drop", true},
      {"its check was still running at the drop", false},
  };
  const QString tunnel = QStringLiteral("Connected: 10.8.0.6");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerGate gate;
    RasScenario scenario = Demonstration("pptp-up-then-drop.scenario");
    scenario.drop =
        RasDrop{kQueriesBeforeDrop, RasDrop::Unit::StatusQueries, RasDrop::Outcome::Disconnected};
    TfrmMainForm& window = Build(std::move(scenario));
    const ScriptedResponse first = ScriptedResponse::Ok("198.51.100.1");
    addressServer.Script("/myip.php", c.answeredBeforeTheDrop ? first : gate.Hold(first));
    const std::size_t requestsBefore = addressServer.Requests().size();
    QSignalSpy balloons(&window, &TfrmMainForm::balloonShown);
    Connect(u"PPTP");
    ASSERT_TRUE(WaitUntil([&] { return window.TrayIcon->isVisible() && !window.isVisible(); }));
    window.TrayIconClick();
    if (c.answeredBeforeTheDrop) {
      ASSERT_TRUE(WaitUntil([&] { return window.realIpAdded; }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return addressServer.Requests().size() == requestsBefore + 1; }));
    }

    LetDrop();
    ASSERT_TRUE(WaitUntil([&] { return window.trayBalloonText == QStringLiteral("Disconnect"); }));
    // The user brings the window back with the icon and connects again.
    addressServer.Script("/myip.php", ScriptedResponse::Ok("203.0.113.2"));
    window.TrayIconClick();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));
    Connect(u"PPTP");
    ASSERT_TRUE(WaitUntil([&] { return !window.isVisible() && window.trayBalloonText == tunnel; }));
    const std::size_t requestsAtConnect = addressServer.Requests().size();
    const qsizetype balloonsAtConnect = balloons.count();
    window.TrayIconClick();

    ASSERT_TRUE(WaitUntil([&] { return balloons.count() > balloonsAtConnect; }));
    EXPECT_EQ(balloons.last().at(0).toString().toStdString(),
              tunnel.toStdString() + "\nReal IP: 203.0.113.2");
    EXPECT_EQ(addressServer.Requests().size(), requestsAtConnect + 1);
    EXPECT_FALSE(window.isVisible());
    window.close();
    form.reset();
  }
}

TEST_F(DialUpWindowTest, L2tpComesUpWithThePresharedKeyStoredAndTheMenuHangsUp) {
  TfrmMainForm& window = Build(Demonstration("l2tp-up.scenario"));
  Connect(u"L2TP");
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWaitMs);
  EXPECT_EQ(window.trayBalloonText, QStringLiteral("Connected: 10.8.0.10"));
  const std::optional<RasCredentials> key = ras->StoredCredentials(u"Quelin");
  ASSERT_TRUE(key);
  EXPECT_EQ(RasTextView<kRasMaxPassword>(key->szPassword),
            FromUtf8(ServiceSettings{}.l2tpPresharedKey));
  const RasHandle handle = window.dialUp.hRasConn.load();
  window.realIpAdded = true;

  log.Restart();
  window.N1Click();
  EXPECT_EQ(log.Messages(), (Lines{u"Disconnect starting", u"Disconnect ending: ok"}));
  EXPECT_EQ(window.dialUp.hRasConn.load(), 0u);
  EXPECT_FALSE(window.realIpAdded);
  RasConnStatus status{};
  status.dwSize = kRasConnStatusSize;
  EXPECT_EQ(ras->GetConnectStatus(handle, status), kErrorInvalidHandle);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.TrayIcon->isVisible());
  window.close();
}

TEST_F(DialUpWindowTest, ARejectedPasswordIsShownOnceAndTheWindowIsIdleAgain) {
  TfrmMainForm& window = Build(Demonstration("rejected-password.scenario"));
  Connect(u"PPTP");
  const std::string failure =
      "Authenticate: Access was denied because the username and/or password was invalid on the "
      "domain.";
  QTRY_VERIFY_WITH_TIMEOUT(!system.dialogs.Texts().empty(), kWaitMs);
  EXPECT_EQ(system.dialogs.Texts(), std::vector<std::string>{failure});
  // Once from the service's thread, once from the failure's handler.
  const QStringList memo = window.Memo->toPlainText().split(u'\n');
  ASSERT_GE(memo.size(), 2);
  EXPECT_EQ(memo.back().toStdString(), failure);
  EXPECT_EQ(memo[memo.size() - 2].toStdString(), failure);
  EXPECT_EQ(log.Messages().back(), QString::fromStdString(failure).toStdU16String());
  EXPECT_EQ(window.dialUp.hRasConn.load(), 0u);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.TrayIcon->isVisible());
  EXPECT_FALSE(window.Timer->isActive());
  EXPECT_TRUE(window.btnConnect->isEnabled());
  // "Auto" stays as the cascade left it; its label is enabled again.
  EXPECT_FALSE(window.cbPort->isEnabled());
  EXPECT_TRUE(window.lblPort->isEnabled());
  window.close();
}

TEST_F(DialUpWindowTest, NoDeviceForTheProtocolKeepsTheWindowIdle) {
  RasScenario scenario = Demonstration("l2tp-up.scenario");
  scenario.devices = {{u"vpn", u"WAN Miniport (PPTP)"}};
  TfrmMainForm& window = Build(std::move(scenario));
  Connect(u"L2TP");
  EXPECT_EQ(system.dialogs.Texts(),
            std::vector<std::string>{"Unable to find device with VPN L2TP"});
  EXPECT_FALSE(window.Timer->isActive());
  EXPECT_FALSE(ras->StoredEntry(u"Quelin"));
  window.close();
}

TEST_F(DialUpWindowTest, CloseHangsUpTheConnectionWithItsLines) {
  TfrmMainForm& window = Build(Demonstration("l2tp-up.scenario"));
  Connect(u"L2TP");
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(log.Contains(u"Connected: Ok"), kWaitMs);
  log.Restart();
  window.close();
  EXPECT_EQ(log.Messages(), (Lines{u"Disconnect starting", u"Disconnect ending: ok",
                                   u"------- Program closed ------- "}));
  EXPECT_EQ(window.dialUp.hRasConn.load(), 0u);
  std::vector<RasConnection> up;
  EXPECT_EQ(ras->EnumConnections(20, up), kRasSuccess);
  EXPECT_TRUE(up.empty());
}

}  // namespace
}  // namespace quelin::testing
