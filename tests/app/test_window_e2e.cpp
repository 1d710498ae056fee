// The whole client as a user meets it, against a real OpenVPN server in network namespaces the
// test makes: the real window with its start-up steps, the server list from a local HTTP server,
// the credentials typed into the window, the protocol and city picked in its lists, Connect
// clicked; then the tray menu's Disconnect, and a wrong password.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/profile_port.h"
#include "platform/paths.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "tests/app/window_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/vpn_rig.h"

namespace quelin::testing {
namespace {

using namespace Qt::StringLiterals;

constexpr int kTunnelBound = 30'000;
const std::string kUserName = "rig-user";
// Distinct enough that finding it anywhere means it leaked.
const std::string kPassword = "Qz7-e2e \"pass\\word\"";
const std::string kCredentialsError = "Error connection. Invalid username or password.";

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as it would appear in UTF-16LE, the log's encoding.
std::string Utf16Bytes(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Every process's command line and environment that holds the text.
std::vector<std::string> ProcessesHolding(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    for (const char* part : {"cmdline", "environ"}) {
      if (ReadBytes(entry.path() / part).find(text) != std::string::npos)
        found.push_back(name + "/" + part);
    }
  }
  return found;
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = VpnRig::MissingPrerequisite(); !missing.empty())
      GTEST_SKIP() << missing;
    rig = std::make_unique<VpnRig>(ServersFolder(), kUserName, kPassword);
    rig->ConfigureEngine(wired.registry);
    wired.ServeList("openvpn;" + rig->ProfileFileName() +
                    ";Testland;Rigtown;1.0\n"
                    "pptp;pptp.quelin.example;Testland;Rigtown;1.0\n");
    window = &wired.Start(ras, [this](TfrmMainForm& started) {
      return started.openManager.Initialize(wired.registry, wired.system.dialogs);
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(wired.WaitForList(2));
  }

  void TearDown() override {
    if (wired.window) {
      EXPECT_TRUE(wired.window->openManager.Shutdown(std::chrono::seconds(20)));
      wired.window->close();
    }
    wired.window.reset();
    rig.reset();
  }

  // As a user does it: the fields typed, the lists picked, Connect clicked.
  void TypeAndConnect(const std::string& password) {
    QTest::mouseClick(window->edLogin, Qt::LeftButton);
    window->edLogin->clear();
    QTest::keyClicks(window->edLogin, QString::fromStdString(kUserName));
    window->edPassword->clear();
    QTest::keyClicks(window->edPassword, QString::fromStdString(password));
    Pick(window->cbProtocol, u"OpenVPN"_s);
    Pick(window->cbCountry, u"Testland"_s);
    Pick(window->cbServer, u"Rigtown"_s);
    ASSERT_EQ(window->Remembered().selAddress,
              QString::fromStdString(rig->ProfileFileName()).toStdU16String());
    QTest::mouseClick(window->btnConnect, Qt::LeftButton);
    // The connecting look.
    EXPECT_TRUE(window->ProgressBar->isVisible());
    EXPECT_FALSE(window->btnConnect->isEnabled());
    EXPECT_FALSE(window->cbPort->isEnabled());
  }

  void ExpectIdleLook() {
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->TrayIcon->isVisible());
    EXPECT_FALSE(window->ProgressBar->isVisible());
    EXPECT_TRUE(window->btnConnect->isEnabled());
    EXPECT_TRUE(window->cbPort->isEnabled());
    EXPECT_TRUE(window->edPassword->isEnabled());
  }

  void ExpectPasswordNowhere(const std::string& password) {
    const std::string log = ReadBytes(ExecutableFolder() + "log.txt");
    EXPECT_EQ(log.find(Utf16Bytes(password)), std::string::npos) << "in log.txt";
    EXPECT_EQ(log.find(password), std::string::npos) << "in log.txt";
    for (const char* hive : {"user.reg", "machine.reg"})
      EXPECT_EQ(ReadBytes(wired.hives / hive).find(password), std::string::npos) << hive;
    EXPECT_EQ(ProcessesHolding(password), std::vector<std::string>{});
  }

  LogCapture log;
  SimulatedRas ras{ParseRasScenario("device vpn \"WAN Miniport (PPTP)\"\n", "e2e scenario")};
  std::unique_ptr<VpnRig> rig;
  WiredWindow wired;
  TfrmMainForm* window = nullptr;  // wired.window once started
};

TEST_F(WindowEndToEnd, ConnectBringsTheTunnelUpAndTheTrayMenuTakesItDown) {
  TypeAndConnect(kPassword);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->TrayIcon->isVisible(); }, kTunnelBound));
  EXPECT_EQ(rig->ClientTunAddress(), "10.214.0.2/24");
  EXPECT_EQ(rig->TunnelTrafficProblem(), "");
  // The connected look: the window behind the tray icon, the balloon of the tunnel.
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->trayBalloonText, u"OpenVPN Connected"_s);
  EXPECT_FALSE(window->ProgressBar->isVisible());
  ExpectPasswordNowhere(kPassword);
  EXPECT_TRUE(log.Contains(u"OpenVPN connected"));

  Q_EMIT window->PopupMenu->aboutToShow();
  EXPECT_EQ(window->N1->text(), u"&Disconnect"_s);
  window->N1->trigger();
  ExpectIdleLook();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window->trayBalloonText == u"Disconnect"_s; }, kTunnelBound));
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig->ClientProcesses().empty(); }, kTunnelBound));
  EXPECT_TRUE(rig->ClientTunAddress().empty());
  ExpectIdleLook();
  EXPECT_EQ(wired.system.dialogs.Texts(), std::vector<std::string>{});
  ExpectPasswordNowhere(kPassword);
}

TEST_F(WindowEndToEnd, WrongPasswordEndsInTheCredentialsMessageAndTheIdleLook) {
  const std::string wrong = "Wr0ng-e2e-pw";
  TypeAndConnect(wrong);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wired.system.dialogs.Boxes().empty(); }, kTunnelBound));
  EXPECT_EQ(wired.system.dialogs.Texts(), std::vector<std::string>{kCredentialsError});
  ExpectIdleLook();
  EXPECT_TRUE(rig->ClientTunAddress().empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig->ClientProcesses().empty(); }, kTunnelBound));
  ExpectPasswordNowhere(wrong);
}

}  // namespace
}  // namespace quelin::testing
