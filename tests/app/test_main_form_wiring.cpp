// The window with its real start-up steps: saved settings in hive files, the server list from a
// local HTTP server (or the built-in one when the service cannot be reached), the simulated
// dial-up service's devices and real OpenVPN profiles filling the lists.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_form_settings.h"
#include "app/saved_settings.h"
#include "catalogue/profile_port.h"
#include "openvpn/engine_options.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "tests/app/window_test_support.h"
#include "tests/support/fake_openvpn.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {

using namespace Qt::StringLiterals;
namespace {

const char* const kDialUpDevices =
    "device vpn \"WAN Miniport (PPTP)\"\n"
    "device vpn \"WAN Miniport (L2TP)\"\n";

// Two countries; Oslo has a UDP and a TCP profile, the others one each.
const char* const kLocalList =
    "openvpn;oslo.ovpn;Norway;Oslo;1.0\n"
    "openvpn;oslo-tcp.ovpn;Norway;Oslo;1.0\n"
    "openvpn;bergen.ovpn;Norway;Bergen;1.0\n"
    "openvpn;rome.ovpn;Italy;Rome;1.0\n"
    "pptp;pptp-rome.quelin.example;Italy;Rome;1.0\n";

QStringList Entries(const QComboBox* list) {
  QStringList texts;
  for (int index = 0; index < list->count(); ++index)
    texts << list->itemText(index);
  return texts;
}

class WiredWindowTest : public ::testing::Test {
 protected:
  WiredWindowTest() {
    wired_.serversFolder = QUELIN_SHIPPED_SERVERS;
    wired_.serverListCache = cache_ / "servers.txt";
    WriteProfile("oslo.ovpn", "udp", "1194");
    WriteProfile("oslo-tcp.ovpn", "tcp", "443");
    WriteProfile("bergen.ovpn", "tcp", "443");
    WriteProfile("rome.ovpn", "udp", "1194");
  }

  void WriteProfile(const std::string& name, const std::string& transport,
                    const std::string& port) {
    std::ofstream(profiles_ / name)
        << "client\ndev tun\nproto " << transport << "\nremote vpn.quelin.example " << port << "\n";
  }

  void ServeLocalList() {
    wired_.ServeList(kLocalList);
    wired_.serversFolder = profiles_.path();
    listRecords_ = 5;
  }

  // One program start over the same hive files: fresh saved settings, dial-up service and window.
  TfrmMainForm& Start() {
    wired_.window.reset();
    ras_ = std::make_unique<SimulatedRas>(ParseRasScenario(devices_, "test scenario"));
    TfrmMainForm& window = wired_.Start(*ras_, initializeOpenVpn_, finishOpenVpn_);
    if (listRecords_ != 0) {
      EXPECT_TRUE(wired_.WaitForList(listRecords_));
    }
    return window;
  }

  TempDir profiles_;
  TempDir cache_;
  std::size_t listRecords_ = 0;  // the served list's records, waited for at start; 0: none
  std::string devices_ = kDialUpDevices;
  std::unique_ptr<SimulatedRas> ras_;
  std::function<bool(TfrmMainForm&)> initializeOpenVpn_ = [](TfrmMainForm&) { return true; };
  // The engine's check left for after the window is shown; empty: none is left.
  std::function<bool(TfrmMainForm&)> finishOpenVpn_;
  WiredWindow wired_;
};

TEST_F(WiredWindowTest, FirstStartWithTheServiceUnreachableShowsTheBuiltInServers) {
  {
    // A port that was just free: nothing answers there.
    const HttpServer gone;
    wired_.settings.webHost = gone.BaseUrl();
  }
  TfrmMainForm& window = Start();

  EXPECT_EQ(Entries(window.cbProtocol), (QStringList{u"PPTP"_s, u"L2TP"_s, u"OpenVPN"_s}));
  EXPECT_EQ(window.cbProtocol->currentText(), u"PPTP"_s);
  EXPECT_EQ(Entries(window.cbCountry),
            (QStringList{u"Bulgaria"_s, u"Netherlands"_s, u"United States"_s}));
  EXPECT_EQ(window.cbCountry->currentText(), u"Bulgaria"_s);
  EXPECT_EQ(window.cbServer->currentText(), u"Sofia"_s);
  EXPECT_EQ(Entries(window.cbPort), QStringList{u"Auto"_s});
  EXPECT_FALSE(window.cbPort->isEnabled());
  EXPECT_EQ(window.Remembered().selAddress, u"pptp-sofia.quelin.example");
  EXPECT_TRUE(window.edLogin->text().isEmpty());
  EXPECT_FALSE(window.cbSavePassword->isChecked());
  EXPECT_EQ(window.edPassword->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(wired_.system.dialogs.Boxes().empty());

  // The shipped profiles give the built-in cities their ports.
  Pick(window.cbProtocol, u"OpenVPN"_s);
  Pick(window.cbCountry, u"Netherlands"_s);
  EXPECT_EQ(window.cbServer->currentText(), u"Amsterdam"_s);
  EXPECT_EQ(Entries(window.cbPort), (QStringList{u"TCP 110"_s, u"UDP 1194"_s}));
  EXPECT_TRUE(window.cbPort->isEnabled());
  EXPECT_EQ(window.Remembered().selAddress, u"ovpn-amsterdam.quelin.example-tcp110.ovpn");
}

TEST_F(WiredWindowTest, LocalServerListShowsItsCountriesAndCities) {
  ServeLocalList();
  devices_ = "device vpn \"WAN Miniport (L2TP)\"\n";  // no PPTP device, no L2TP server
  TfrmMainForm& window = Start();

  EXPECT_EQ(Entries(window.cbProtocol), QStringList{u"OpenVPN"_s});
  EXPECT_EQ(Entries(window.cbCountry), (QStringList{u"Italy"_s, u"Norway"_s}));
  EXPECT_EQ(Entries(window.cbServer), QStringList{u"Rome"_s});
  EXPECT_EQ(Entries(window.cbPort), QStringList{u"UDP 1194"_s});

  Pick(window.cbCountry, u"Norway"_s);
  EXPECT_EQ(Entries(window.cbServer), (QStringList{u"Bergen"_s, u"Oslo"_s}));
  EXPECT_EQ(Entries(window.cbPort), QStringList{u"TCP 443"_s});
  Pick(window.cbServer, u"Oslo"_s);
  EXPECT_EQ(Entries(window.cbPort), (QStringList{u"TCP 443"_s, u"UDP 1194"_s}));
  Pick(window.cbPort, u"UDP 1194"_s);
  EXPECT_EQ(window.Remembered().selAddress, u"oslo.ovpn");
  EXPECT_TRUE(wired_.system.dialogs.Boxes().empty());
}

TEST_F(WiredWindowTest, SettingsWrittenAtConnectAreChosenAgainAtTheNextStart) {
  ServeLocalList();
  {
    TfrmMainForm& window = Start();
    ASSERT_EQ(Entries(window.cbProtocol), (QStringList{u"PPTP"_s, u"OpenVPN"_s}));
    Pick(window.cbProtocol, u"OpenVPN"_s);
    Pick(window.cbCountry, u"Norway"_s);
    Pick(window.cbServer, u"Oslo"_s);
    Pick(window.cbPort, u"UDP 1194"_s);
    window.edLogin->setText(u"anna"_s);
    window.edPassword->setText(u"secret"_s);
    QTest::mouseClick(window.cbUnmark, Qt::LeftButton);
    // What the connect command does before it starts the tunnel.
    wired_.saved->WriteParameters(MainFormSettings(window));
    window.close();
  }

  TfrmMainForm& again = Start();
  EXPECT_EQ(again.cbProtocol->currentText(), u"OpenVPN"_s);
  EXPECT_EQ(again.cbCountry->currentText(), u"Norway"_s);
  EXPECT_EQ(again.cbServer->currentText(), u"Oslo"_s);
  EXPECT_EQ(again.cbPort->currentText(), u"UDP 1194"_s);
  EXPECT_EQ(again.Remembered().selAddress, u"oslo.ovpn");
  EXPECT_TRUE(again.cbUnmark->isChecked());
  EXPECT_EQ(again.edPassword->echoMode(), QLineEdit::Normal);
  // Without "Save password" neither the user name nor the password is kept.
  EXPECT_TRUE(again.edLogin->text().isEmpty());
  EXPECT_TRUE(again.edPassword->text().isEmpty());
  EXPECT_TRUE(wired_.system.dialogs.Boxes().empty());
}

// The service answers only after the user has chosen from the built-in list: the window was
// usable meanwhile, and the answer fills the lists again without undoing the choice.
TEST_F(WiredWindowTest, OpensWithTheBuiltInListAndKeepsTheUsersChoiceWhenASlowServiceAnswers) {
  AnswerGate gate;
  const ScriptedResponse slow =
      gate.Hold(ScriptedResponse::Ok("openvpn;oslo.ovpn;Norway;Oslo;1.0\n"
                                     "openvpn;amsterdam.ovpn;Netherlands;Amsterdam;1.0\n"
                                     "openvpn;rome.ovpn;Italy;Rome;1.0\n"
                                     "pptp;pptp-rome.quelin.example;Italy;Rome;1.0\n"));
  wired_.server.Script("/serverstxt.php", slow);
  wired_.settings.webHost = wired_.server.BaseUrl();
  wired_.serversFolder = profiles_.path();
  WriteProfile("amsterdam.ovpn", "udp", "1194");
  TfrmMainForm& window = Start();

  EXPECT_EQ(Entries(window.cbProtocol), (QStringList{u"PPTP"_s, u"L2TP"_s, u"OpenVPN"_s}));
  EXPECT_EQ(Entries(window.cbCountry),
            (QStringList{u"Bulgaria"_s, u"Netherlands"_s, u"United States"_s}));
  Pick(window.cbProtocol, u"OpenVPN"_s);
  Pick(window.cbCountry, u"Netherlands"_s);
  EXPECT_EQ(window.cbServer->currentText(), u"Amsterdam"_s);

  gate.Open();
  ASSERT_TRUE(wired_.WaitForList(4));

  EXPECT_EQ(Entries(window.cbProtocol), (QStringList{u"PPTP"_s, u"OpenVPN"_s}));
  EXPECT_EQ(window.cbProtocol->currentText(), u"OpenVPN"_s);
  EXPECT_EQ(Entries(window.cbCountry), (QStringList{u"Italy"_s, u"Netherlands"_s, u"Norway"_s}));
  EXPECT_EQ(window.cbCountry->currentText(), u"Netherlands"_s);
  EXPECT_EQ(Entries(window.cbServer), QStringList{u"Amsterdam"_s});
  EXPECT_EQ(Entries(window.cbPort), QStringList{u"UDP 1194"_s});
  EXPECT_EQ(window.Remembered().selAddress, u"amsterdam.ovpn");
  EXPECT_TRUE(wired_.system.dialogs.Boxes().empty());
}

// A list that arrives while a tunnel is up no longer offers the tunnel's protocol: the tray menu's
// command must still stop that tunnel, and the lists take the new list once it is down.
TEST_F(WiredWindowTest, AListArrivingWhileATunnelIsUpLeavesItsProtocolChosenUntilItIsDown) {
  struct Case {
    QString protocol;    // the tunnel's
    std::string answer;  // one line, without that protocol
    QStringList offeredAfter;
  };
  const Case cases[] = {
      {u"PPTP"_s, "openvpn;rome.ovpn;Italy;Rome;1.0\n", {u"OpenVPN"_s}},
      {u"OpenVPN"_s, "pptp;pptp-rome.quelin.example;Italy;Rome;1.0\n", {u"PPTP"_s}},
  };
  // The engine reads the profile from its own folder.
  std::filesystem::create_directories(ServersFolder());
  const std::string profile = "wiring-tunnel-" + std::to_string(getpid()) + ".ovpn";
  std::ofstream(ServersFolder() / profile)
      << "client\ndev tun\nproto udp\nremote vpn.quelin.example 1194\n";
  wired_.serversFolder = ServersFolder();
  TempDir fakeFolder;
  const FakeOpenVpn fake(
      fakeFolder.path(),
      {FakeOpenVpn::Say({"Initialization Sequence Completed"}) + FakeOpenVpn::kWaitForTerm});
  initializeOpenVpn_ = [&](TfrmMainForm& window) {
    const bool ready = window.openManager.Initialize(wired_.registry, wired_.system.dialogs);
    CopyToField(engineOptions.exePath, fake.Path());
    return ready;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol.toStdString());
    // Both protocols at start, from the list kept by an earlier run.
    std::ofstream(cache_ / "servers.txt") << "pptp;pptp-oslo.quelin.example;Norway;Oslo;1.0\n"
                                          << "openvpn;" << profile << ";Norway;Oslo;1.0\n";
    AnswerGate gate;
    wired_.server.Script("/serverstxt.php", gate.Hold(ScriptedResponse::Ok(c.answer)));
    wired_.settings.webHost = wired_.server.BaseUrl();
    TfrmMainForm& window = Start();
    Pick(window.cbProtocol, c.protocol);
    window.edLogin->setText(u"anna"_s);
    window.edPassword->setText(u"secret"_s);
    QTest::mouseClick(window.btnConnect, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.TrayIcon->isVisible(); }, 10'000));

    gate.Open();
    ASSERT_TRUE(wired_.WaitForList(1));
    window.PopupMenuPopup();
    EXPECT_EQ(window.N1->text(), u"&Disconnect"_s);
    window.N1->trigger();
    if (c.protocol == u"OpenVPN"_s) {
      // Asked to stop at once; the run's end follows, maybe already (the fake ends on the signal).
      const std::int32_t state = engineOptions.connections[0].state;
      EXPECT_TRUE(state == Disconnecting || state == Disconnected) << state;
      EXPECT_TRUE(QTest::qWaitFor([&] { return fake.Terms() == 1; }, 10'000));
      EXPECT_TRUE(window.openManager.Shutdown(std::chrono::seconds(10)));
    } else {
      EXPECT_EQ(window.dialUp.hRasConn.load(), 0u);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Entries(window.cbProtocol) == c.offeredAfter; }, 10'000))
        << Entries(window.cbProtocol).join(u',').toStdString();
  }
  std::filesystem::remove(ServersFolder() / profile);
}

// The engine's version check runs openvpn, so the window does not wait for it: OpenVPN is offered
// at once, and taken away again if the check, run once the window is on screen, fails.
TEST_F(WiredWindowTest, OpenVpnIsOfferedAtOnceAndKeptOnlyWhenItsCheckPassesOnceShown) {
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "the check passes" : "the check fails");
    std::filesystem::remove(cache_ / "servers.txt");  // each start begins with the built-in list
    ServeLocalList();
    std::optional<QStringList> offeredAtCheck;
    bool exposedAtCheck = false;
    finishOpenVpn_ = [&](TfrmMainForm& window) {
      offeredAtCheck = Entries(window.cbProtocol);
      exposedAtCheck = window.windowHandle() && window.windowHandle()->isExposed();
      return passes;
    };
    TfrmMainForm& window = Start();

    ASSERT_TRUE(offeredAtCheck);
    EXPECT_TRUE(exposedAtCheck);
    // Still the built-in list then: the download starts once the window is shown as well.
    EXPECT_EQ(*offeredAtCheck, (QStringList{u"PPTP"_s, u"L2TP"_s, u"OpenVPN"_s}));
    EXPECT_EQ(Entries(window.cbProtocol),
              passes ? (QStringList{u"PPTP"_s, u"OpenVPN"_s}) : QStringList{u"PPTP"_s});
    EXPECT_EQ(window.cbProtocol->currentText(), u"PPTP"_s);
  }
}

TEST_F(WiredWindowTest, UnreadableDeviceListIsShownAndLeavesTheListsEmpty) {
  ServeLocalList();
  devices_ = std::string(kDialUpDevices) + "error EnumDevices 5\n";
  TfrmMainForm& window = Start();

  ASSERT_EQ(wired_.system.dialogs.Boxes().size(), 1u);
  EXPECT_EQ(wired_.system.dialogs.Boxes()[0].kind, RecordedBox::Kind::Error);
  EXPECT_EQ(wired_.system.dialogs.Boxes()[0].text, "RasEnumDevices return error code");
  for (const QComboBox* list :
       {window.cbProtocol, window.cbPort, window.cbCountry, window.cbServer}) {
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->currentIndex(), -1);
  }
}

}  // namespace
}  // namespace quelin::testing
