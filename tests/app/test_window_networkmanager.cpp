// The whole window over NetworkManager as the dial-up service: a real NetworkManager in
// namespaces of the test's own with a stand-in pptp plugin (tests/support/nm_rig.h), the server
// list from a local HTTP server, the credentials typed, PPTP picked, Connect clicked; then the
// tray menu's Disconnect. Needs root and NetworkManager; skipped with the reason otherwise.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>
#include <string>

#include "platform/ras_networkmanager.h"
#include "tests/app/window_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/nm_rig.h"

namespace quelin::testing {
namespace {

using namespace Qt::StringLiterals;

// Twenty seconds, in milliseconds, for the tunnel to come up.
constexpr int kTunnelBound = 20'000;
// The user name and password typed into the window, and the address the connected balloon is
// expected to show.
const NmStandIn kStandIn{"alice", "right horse", "10.216.0.2"};

class WindowOverNetworkManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips with NmRig's reason when a prerequisite is missing.
    SKIP_WITHOUT(NmRig::MissingPrerequisite());
    rig = std::make_unique<NmRig>(kStandIn);
    ras = std::make_unique<NetworkManagerRas>(rig->RasOptions());
    // A list with a single PPTP entry at the rig's gateway, hence WaitForList(1).
    wired.ServeList(std::string("pptp;") + NmRig::kGateway + ";Testland;Rigtown;1.0\n");
    window = &wired.Start(*ras);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(wired.WaitForList(1));
  }

  // Tears down in reverse order of building: the window is closed while the dial-up service and
  // the rig it was built on still exist.
  void TearDown() override {
    if (wired.window)
      wired.window->close();
    wired.window.reset();
    ras.reset();
    rig.reset();
  }

  void ExpectIdleLook() {
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->TrayIcon->isVisible());
    EXPECT_FALSE(window->ProgressBar->isVisible());
    EXPECT_TRUE(window->btnConnect->isEnabled());
    EXPECT_TRUE(window->edPassword->isEnabled());
  }

  LogCapture log;
  std::unique_ptr<NmRig> rig;
  std::unique_ptr<NetworkManagerRas> ras;
  WiredWindow wired;
  TfrmMainForm* window = nullptr;  // wired.window once started
};

TEST_F(WindowOverNetworkManager, ConnectBringsPptpUpAndTheTrayMenuTakesItDown) {
  QTest::mouseClick(window->edLogin, Qt::LeftButton);
  QTest::keyClicks(window->edLogin, QString::fromStdString(kStandIn.userName));
  QTest::keyClicks(window->edPassword, QString::fromStdString(kStandIn.password));
  Pick(window->cbProtocol, u"PPTP"_s);
  Pick(window->cbCountry, u"Testland"_s);
  Pick(window->cbServer, u"Rigtown"_s);
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_TRUE(window->ProgressBar->isVisible());
  EXPECT_FALSE(window->btnConnect->isEnabled());

  // On failure, prints the first box text, if any, as the likely reason.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->TrayIcon->isVisible(); }, kTunnelBound))
      << (wired.system.dialogs.Texts().empty() ? std::string()
                                               : wired.system.dialogs.Texts().front());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->trayBalloonText, u"Connected: 10.216.0.2"_s);
  EXPECT_TRUE(log.Contains(u"Connected: Ok"));
  // The active connection names contain "Quelin" while the tunnel is up.
  EXPECT_NE(rig->Nmcli({"-g", "NAME", "connection", "show", "--active"}).find("Quelin"),
            std::string::npos);

  Q_EMIT window->PopupMenu->aboutToShow();
  EXPECT_EQ(window->N1->text(), u"&Disconnect"_s);
  window->N1->trigger();
  // Checked straight after the trigger, with no wait, both for the window's look and for the
  // active connection being gone.
  ExpectIdleLook();
  EXPECT_EQ(rig->Nmcli({"-g", "NAME", "connection", "show", "--active"}).find("Quelin"),
            std::string::npos);
  // No box was shown at any point of the run.
  EXPECT_EQ(wired.system.dialogs.Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelin::testing
