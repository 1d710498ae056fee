// The window on a desktop without a notification area, against a notification service that the
// test registers on a private session bus (run under dbus-run-session; skipped elsewhere, so that
// a desktop's own service never sees a test's notifications).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/registry_hive.h"
#include "tests/app/window_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

// Ten seconds, in milliseconds, for notification calls to arrive.
constexpr int kBound = 10'000;
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Records Notify and CloseNotification calls and answers Notify with a fixed id.
class NotificationService : public QDBusVirtualObject {
 public:
  static constexpr uint kId = 41;

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Calls on other interfaces are declined and left to the connection.
    if (message.interface() != kService)
      return false;
    // The mutex lets Notes and Closed be read while calls are being recorded.
    std::lock_guard hold(mutex_);
    if (message.member() == QStringLiteral("Notify")) {
      const QList<QVariant> arguments = message.arguments();
      notes_.push_back({arguments.value(3).toString(), arguments.value(4).toString()});
      connection.send(message.createReply(QVariant::fromValue(kId)));
      return true;
    }
    if (message.member() == QStringLiteral("CloseNotification")) {
      closed_.push_back(message.arguments().value(0).toUInt());
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

  // Summary and body of each notification, in order.
  std::vector<std::pair<QString, QString>> Notes() const {
    std::lock_guard hold(mutex_);
    return notes_;
  }
  std::vector<uint> Closed() const {
    std::lock_guard hold(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<QString, QString>> notes_;
  std::vector<uint> closed_;
};

class WindowWithoutTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable the test would use the desktop's own session bus, so it skips instead.
    if (qEnvironmentVariableIsEmpty("QUELIN_TEST_PRIVATE_BUS"))
      GTEST_SKIP() << "needs the private session bus of its CTest entry (WindowWithoutTray)";
    ASSERT_TRUE(bus.isConnected());
    // The object is registered before the name is claimed, so a call arriving through the name
    // finds its path.
    ASSERT_TRUE(bus.registerVirtualObject(kPath, &service));
    ASSERT_TRUE(bus.registerService(kService));
    system.trayAvailable = false;
    MainFormHooks hooks;
    // Hang-ups are only counted. The handle starts at 0 and becomes 5 in TunnelUp.
    hooks.HangUp = [this](TfrmMainForm&) { ++hangUps; };
    hooks.DialUpHandle = [this] { return handle; };
    window = std::make_unique<TfrmMainForm>(system.Services(), std::move(hooks));
    window->show();
  }

  // The window goes first, while the service it may still call is registered. The named connection
  // is then dropped.
  void TearDown() override {
    window.reset();
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
  }

  // A dial-up tunnel up, as its connected handler shows it.
  void TunnelUp() {
    // A PPTP tunnel: a nonzero handle, the window put behind the tray, which keeps it in view when
    // no tray exists, the idle look and the connected balloon.
    window->Remembered().selProtocol = u"PPTP";
    handle = 5;
    window->HideBehindTray();
    window->ShowIdle();
    window->ShowBalloon(QStringLiteral("Connected: 10.0.0.5"));
  }

  bool NotesReach(std::size_t count) {
    return QTest::qWaitFor([&] { return service.Notes().size() >= count; }, kBound);
  }

  // With the tunnel in the window, it is minimised, titled with the balloon text, and its button
  // reads Disconnect.
  void ExpectTunnelInWindow(bool inWindow) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->isMinimized(), inWindow);
    EXPECT_EQ(window->windowTitle(), inWindow
                                         ? QStringLiteral("quelin.example - Connected: 10.0.0.5")
                                         : QStringLiteral("quelin.example"));
    EXPECT_EQ(window->btnConnect->text(),
              inWindow ? QStringLiteral("&Disconnect") : QStringLiteral("Connect"));
    EXPECT_TRUE(window->btnConnect->isEnabled());
    // What the tunnel depends on cannot change under it.
    EXPECT_EQ(window->cbProtocol->isEnabled(), !inWindow);
    EXPECT_EQ(window->edLogin->isEnabled(), !inWindow);
  }

  // A name of its own, so TearDown drops only this connection.
  static constexpr const char* kConnectionName = "test notification service";
  LogCapture log;
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                      QString::fromLatin1(kConnectionName));
  NotificationService service;
  FakeSystem system;
  RasHandle handle = 0;
  int hangUps = 0;
  std::unique_ptr<TfrmMainForm> window;
};

// The Disconnect button runs the hang-up hook once. After the address is cleared, a second click
// leaves hangUps at 1, which shows the button no longer runs the hang-up.
TEST_F(WindowWithoutTray, TunnelStaysInTheWindowAndItsButtonRunsTheMenuCommand) {
  TunnelUp();
  ExpectTunnelInWindow(true);
  ASSERT_TRUE(NotesReach(1));
  EXPECT_EQ(service.Notes()[0], std::make_pair(QStringLiteral("quelin.example"),
                                               QStringLiteral("Connected: 10.0.0.5")));

  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_EQ(hangUps, 1);
  EXPECT_FALSE(window->TrayIcon->isVisible());
  ExpectTunnelInWindow(false);
  // The notification goes with the tunnel, as a balloon goes with its icon.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !service.Closed().empty(); }, kBound));
  EXPECT_EQ(service.Closed(), std::vector<uint>{NotificationService::kId});
  // The button is Connect again.
  window->Remembered().selAddress.clear();
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_EQ(hangUps, 1);
}

// A registry in a temporary folder lets the OpenVPN manager start. StateChanged(0) brings the
// connected look that the minimised title confirms.
TEST_F(WindowWithoutTray, OpenVpnDisconnectFromTheWindowPutsUpNoFalseBalloon) {
  TempDir hives;
  HiveRegistry registry(hives / "user.reg", hives / "machine.reg", [](const std::string&) {});
  ASSERT_TRUE(window->openManager.Initialize(registry, system.dialogs));
  window->Remembered().selProtocol = u"OpenVPN";
  window->StateChanged(0);
  EXPECT_TRUE(window->isMinimized());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("quelin.example - OpenVPN Connected"));
  ASSERT_TRUE(NotesReach(1));

  // The stop reports the tunnel up once more on its way down; the window comes back regardless.
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_TRUE(log.Contains(u"OpenVPN connected"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("quelin.example"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !service.Closed().empty(); }, kBound));
  // Only the connected note exists, so the stop produced no second notification.
  EXPECT_EQ(service.Notes().size(), 1u);
  // Stops the manager here, before the fixture's teardown.
  EXPECT_TRUE(window->openManager.Shutdown(std::chrono::seconds(10)));
}

TEST_F(WindowWithoutTray, LaterBalloonsBecomeNotificationsAndRetitleTheWindow) {
  TunnelUp();
  ASSERT_TRUE(NotesReach(1));
  window->ShowBalloon(QStringLiteral("Disconnect"));
  ASSERT_TRUE(NotesReach(2));
  EXPECT_EQ(service.Notes()[1].second, QStringLiteral("Disconnect"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("quelin.example - Disconnect"));
  // The idle look after a tunnel's end keeps the tunnel's controls as they are.
  window->ShowIdle();
  EXPECT_FALSE(window->cbProtocol->isEnabled());
  EXPECT_TRUE(window->btnConnect->isEnabled());
}

TEST_F(WindowWithoutTray, ATrayThatComesAndGoesIsFollowed) {
  TunnelUp();
  // Turning the tray on moves the tunnel behind the icon and restores the plain title and Connect.
  // Turning it off brings the in-window tunnel look back.
  system.trayAvailable = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kBound));
  EXPECT_TRUE(window->TrayIcon->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("quelin.example"));
  EXPECT_EQ(window->btnConnect->text(), QStringLiteral("Connect"));

  system.trayAvailable = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, kBound));
  ExpectTunnelInWindow(true);
}

TEST_F(WindowWithoutTray, NoNotificationServiceShowsNothingAndHoldsNothingUp) {
  // With the name released, Notify reaches no service. The window's look is checked at once, and
  // the 300 ms wait gives any stray call time to land.
  bus.unregisterService(kService);
  TunnelUp();
  ExpectTunnelInWindow(true);
  QTest::qWait(300);
  EXPECT_TRUE(service.Notes().empty());
}

}  // namespace
}  // namespace quelin::testing
