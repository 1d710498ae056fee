// Connect and the tray menu's command, built offscreen: what a press does for each protocol and
// refusal, the connecting and idle looks, and the tray's handlers and timers.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/profile_port.h"
#include "openvpn/engine_options.h"
#include "platform/registry_hive.h"
#include "tests/app/window_test_support.h"
#include "tests/support/fake_openvpn.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

// The input controls enabled or not, and whether the busy display runs.
void ExpectLook(const TfrmMainForm& window, bool connecting) {
  // cbPort is left out because its enabled state depends on whether "Auto" is chosen; the tests
  // check it separately.
  const QWidget* const controls[] = {window.edLogin,        window.edPassword,  window.lblLogin,
                                     window.lblPassword,    window.lblProtocol, window.lblServer,
                                     window.cbSavePassword, window.cbCountry,   window.cbProtocol,
                                     window.cbServer,       window.lblCountry,  window.btnConnect,
                                     window.cbUnmark,       window.lblPort};
  // The object name is printed with a failure, so the message says which control had the wrong
  // state.
  for (const QWidget* control : controls)
    EXPECT_EQ(control->isEnabled(), !connecting) << control->objectName().toStdString();
  EXPECT_EQ(window.Timer->isActive(), connecting);
  EXPECT_EQ(window.ProgressBar->isVisibleTo(&window), connecting);
}

// The hooks capture this and read these fields when they are called, so each test sets the fields
// before pressing and counts what the window asked for.
class ConnectCommandTest : public ::testing::Test {
 protected:
  // A window whose dial-up seams record what they were asked.
  TfrmMainForm& Build() {
    MainFormHooks hooks;
    // The log line lets a test see where the save falls in the press's log order; writes counts
    // the saves.
    hooks.WriteParameters = [this](TfrmMainForm&) {
      WriteLog(u"test: parameters written");
      ++writes;
    };
    // Throws to stand for connections that cannot be listed; otherwise reports whether our own
    // connection is already up.
    hooks.TestConnection = [this] {
      if (testConnectionThrows)
        throw std::runtime_error("RasEnumConnections call error");
      return ownConnectionUp;
    };
    // Records the login before it may throw, so a dial that fails at once is still counted.
    hooks.StartDial = [this](TfrmMainForm& window) {
      dials.push_back(window.edLogin->text().toStdString());
      if (startDialThrows)
        throw std::runtime_error("RasDial return error code");
      return dialBegins;
    };
    hooks.DialUpHandle = [this] { return handle; };
    hooks.HangUp = [this](TfrmMainForm&) { ++hangUps; };
    // Each Build replaces the previous window, so a loop gets a fresh window for each case.
    form = std::make_unique<TfrmMainForm>(system.Services(), std::move(hooks));
    form->show();
    return *form;
  }

  // Fills in everything a press reads, and puts marker text in Memo so a test can tell whether the
  // press emptied it.
  void Choose(const std::u16string& protocol, const std::u16string& address, const QString& port) {
    form->Remembered().selProtocol = protocol;
    form->Remembered().selAddress = address;
    form->cbPort->clear();
    form->cbPort->addItem(port);
    form->cbPort->setCurrentIndex(0);
    // The cascade keeps "Auto" disabled.
    form->cbPort->setEnabled(port != QStringLiteral("Auto"));
    form->edLogin->setText(QStringLiteral("alice"));
    form->edPassword->setText(QStringLiteral("secret"));
    form->Memo->setPlainText(QStringLiteral("earlier dial"));
  }

  LogCapture log;
  FakeSystem system;
  bool ownConnectionUp = false;
  bool testConnectionThrows = false;
  bool dialBegins = true;
  bool startDialThrows = false;
  // Nonzero stands for a dial of ours still in hand; the second case of the dial-up test uses 7.
  RasHandle handle = 0;
  int writes = 0;
  int hangUps = 0;
  std::vector<std::string> dials;
  std::unique_ptr<TfrmMainForm> form;
};

// Tries a protocol with no address, then an address with no protocol. In both the press must log
// nothing, save nothing and leave Memo and the idle look alone.
TEST_F(ConnectCommandTest, PressWithoutAServerOrProtocolLeavesNoTrace) {
  const std::pair<std::u16string, std::u16string> choices[] = {{u"PPTP", u""}, {u"", u"x.ovpn"}};
  for (const auto& [protocol, address] : choices) {
    TfrmMainForm& window = Build();
    Choose(protocol, address, QStringLiteral("Auto"));
    // Restarted after Build and Choose, so only the press's own log lines are compared.
    log.Restart();
    QTest::mouseClick(window.btnConnect, Qt::LeftButton);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(window.Memo->toPlainText(), QStringLiteral("earlier dial"));
    ExpectLook(window, false);
  }
}

TEST_F(ConnectCommandTest, DialUpPressGoesAsFarAsTheServiceLets) {
  struct Case {
    const char* name;
    bool ownConnectionUp;
    RasHandle handle;
    bool dialBegins;
    bool startDialThrows;
    const char16_t* testLine;
    bool saved;  // and Memo emptied
    bool dialed;
    bool connecting;
  };
  // Each row traces one stop. An own connection that is up, or a handle in hand, stops the press
  // before saving. With no device the press saves and dials, but dialBegins false leaves the idle
  // look. A throwing dial saves and dials, then throws.
  const Case cases[] = {
      {"own connection made elsewhere is up", true, 0, true, false, u"TestConnection() return true",
       false, false, false},
      {"a dial of ours is still in hand", false, 7, true, false, u"TestConnection() return false",
       false, false, false},
      {"no suitable device", false, 0, false, false, u"TestConnection() return false", true, true,
       false},
      {"the dial fails at once", false, 0, true, true, u"TestConnection() return false", true, true,
       false},
      {"the dial begins", false, 0, true, false, u"TestConnection() return false", true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ownConnectionUp = c.ownConnectionUp;
    handle = c.handle;
    dialBegins = c.dialBegins;
    startDialThrows = c.startDialThrows;
    writes = 0;
    dials.clear();
    TfrmMainForm& window = Build();
    Choose(u"PPTP", u"pptp.quelin.example", QStringLiteral("Auto"));
    log.Restart();

    // The exception comes out of btnConnectClick, yet writes is still expected to be 1, so the
    // save comes before the dial.
    if (c.startDialThrows)
      EXPECT_THROW(window.btnConnectClick(), std::runtime_error);
    else
      window.btnConnectClick();

    // The fourth line shows what TestConnection returned; the save line follows only in rows that
    // get past that test.
    std::vector<std::u16string> lines = {u"Connect pressed", u"selAddress = pptp.quelin.example",
                                         u"selProtocol = PPTP", c.testLine};
    if (c.saved)
      lines.push_back(u"test: parameters written");
    EXPECT_EQ(log.Messages(), lines);
    EXPECT_EQ(writes, c.saved ? 1 : 0);
    EXPECT_EQ(window.Memo->toPlainText().isEmpty(), c.saved);
    // "alice" is the login Choose set, read by StartDial when it is called.
    EXPECT_EQ(dials, c.dialed ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
    ExpectLook(window, c.connecting);
    // "Auto" is left as the cascade set it.
    EXPECT_FALSE(window.cbPort->isEnabled());
  }
}

// A TestConnection that throws must stop the press with no save, no dial and the idle look kept.
TEST_F(ConnectCommandTest, UnlistableConnectionsStopThePressBeforeAnythingIsSaved) {
  testConnectionThrows = true;
  TfrmMainForm& window = Build();
  Choose(u"L2TP", u"l2tp.quelin.example", QStringLiteral("Auto"));
  EXPECT_THROW(window.btnConnectClick(), std::runtime_error);
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(dials.empty());
  ExpectLook(window, false);
}

// ShowConnecting disables cbPort in both cases. ShowIdle gives back the state it had: enabled for
// "UDP 1194", disabled for "Auto".
TEST_F(ConnectCommandTest, LooksSwitchTheRealPortButNeverAuto) {
  for (const QString& port : {QStringLiteral("UDP 1194"), QStringLiteral("Auto")}) {
    SCOPED_TRACE(port.toStdString());
    TfrmMainForm& window = Build();
    Choose(u"OpenVPN", u"x.ovpn", port);
    const bool startsEnabled = window.cbPort->isEnabled();
    window.ShowConnecting();
    ExpectLook(window, true);
    EXPECT_EQ(window.cbPort->isEnabled(), false);
    window.ShowIdle();
    ExpectLook(window, false);
    EXPECT_EQ(window.cbPort->isEnabled(), startsEnabled);
  }
}

// For PPTP, the menu command calls HangUp, hides the tray icon and shows the window again.
TEST_F(ConnectCommandTest, MenuCommandStopsTheChosenProtocolsTunnelAndBringsTheWindowBack) {
  TfrmMainForm& window = Build();
  Choose(u"PPTP", u"pptp.quelin.example", QStringLiteral("Auto"));
  window.hide();
  window.TrayIcon->setVisible(true);
  window.N1->trigger();
  EXPECT_EQ(hangUps, 1);
  EXPECT_FALSE(window.TrayIcon->isVisible());
  EXPECT_TRUE(window.isVisible());
  // With nothing up the same happens: the hang-up finds no connection.
  window.N1->trigger();
  EXPECT_EQ(hangUps, 2);
  EXPECT_TRUE(window.isVisible());
}

// Runs a real registry in a temporary folder, with a notice sink that drops everything. A fake
// openvpn prints the completion line and then waits for a TERM signal.
TEST_F(ConnectCommandTest, OpenVpnPressStartsTheRunAndTheMenuStopsIt) {
  TempDir hives;
  HiveRegistry registry(hives / "user.reg", hives / "machine.reg", [](const std::string&) {});
  TfrmMainForm& window = Build();
  ASSERT_TRUE(window.openManager.Initialize(registry, system.dialogs));
  TempDir fakeFolder;
  const FakeOpenVpn fake(
      fakeFolder.path(),
      {FakeOpenVpn::Say({"Initialization Sequence Completed"}) + FakeOpenVpn::kWaitForTerm});
  // Points the engine at the fake, so the press starts it instead of a real openvpn.
  CopyToField(engineOptions.exePath, fake.Path());
  // The profile is read before openvpn starts; the fake ignores it.
  std::filesystem::create_directories(ServersFolder());
  const std::filesystem::path profile = ServersFolder() / "window-connect-test.ovpn";
  // Written where ServersFolder points rather than in a temporary folder, so it is removed at the
  // end of the test.
  std::ofstream(profile) << "client\ndev tun\nproto udp\nremote vpn.quelin.example 1194\n";
  Choose(u"OpenVPN", u"window-connect-test.ovpn", QStringLiteral("UDP 1194"));
  // Set so the test can check that the press clears it.
  window.wasConnected = true;  // from an earlier run
  log.Restart();

  QTest::mouseClick(window.btnConnect, Qt::LeftButton);
  const std::vector<std::u16string> lines = log.Messages();
  const std::vector<std::u16string> first = {u"Connect pressed",
                                             u"selAddress = window-connect-test.ovpn",
                                             u"selProtocol = OpenVPN", u"test: parameters written"};
  // At least one line beyond the first four is needed, where the line from openManager.Connect is
  // searched for.
  ASSERT_GE(lines.size(), first.size() + 1);
  EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + 4), first);
  // openvpn's own lines may come in between: its run has started by then.
  EXPECT_NE(std::find(lines.begin() + 4, lines.end(), u"openManager.Connect called"), lines.end());
  EXPECT_TRUE(window.Memo->toPlainText().isEmpty());
  EXPECT_FALSE(window.wasConnected);
  ExpectLook(window, true);
  EXPECT_FALSE(window.cbPort->isEnabled());
  EXPECT_TRUE(dials.empty());

  // The tunnel comes up: the connected look.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.TrayIcon->isVisible(); }, 10'000));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.trayBalloonText, QStringLiteral("OpenVPN Connected"));
  ExpectLook(window, false);
  EXPECT_TRUE(window.cbPort->isEnabled());

  // The menu's command: the window is back at once, the run's end follows as the balloon.
  window.N1->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.TrayIcon->isVisible());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window.trayBalloonText == QStringLiteral("Disconnect"); }, 10'000));
  EXPECT_EQ(fake.Terms(), 1u);
  EXPECT_EQ(hangUps, 0);
  EXPECT_TRUE(window.isVisible());
  ExpectLook(window, false);
  // No dialog may have been raised anywhere in the run.
  EXPECT_EQ(system.dialogs.Texts(), std::vector<std::string>{});
  // Shutdown is given up to 10 seconds and must report success before the profile is removed.
  EXPECT_TRUE(window.openManager.Shutdown(std::chrono::seconds(10)));
  std::filesystem::remove(profile);
}

}  // namespace
}  // namespace quelin::testing
