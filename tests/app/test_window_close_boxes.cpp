// A message box that an engine thread asks for while the window closes. The close waits for the
// engine's threads; a thread that waits in turn for a box gets the box's default answer at once,
// whether the box is open, still waiting for its turn or asked for by a close step, so that the
// close neither waits for a user nor opens a box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/qt_dialogs.h"
#include "openvpn/engine_messages.h"
#include "openvpn/process_control_runs.h"
#include "tests/app/window_test_support.h"
#include "tests/support/log_capture.h"

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

// "... Connect anyway?", asked with No as its default.
constexpr int kQuestion = 1250;
constexpr auto kCloseBound = 3s;

// Calls `onBox` with every message box that opens, from within the box's own loop.
class BoxWatch {
 public:
  explicit BoxWatch(std::function<void(QMessageBox&)> onBox) {
    poll_.setInterval(1);
    QObject::connect(&poll_, &QTimer::timeout, [this, onBox = std::move(onBox)] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box == handled_)
        return;
      handled_ = box;
      onBox(*box);
    });
    poll_.start();
  }

 private:
  QTimer poll_;
  QPointer<QMessageBox> handled_;
};

enum class Asked { BeforeTheCloseAndShown, JustBeforeTheClose, ByACloseStep };

TEST(WindowCloseWithAnEngineBox, TheAskingThreadGetsTheDefaultAtOnceAndTheCloseEnds) {
  struct Case {
    const char* what;
    Asked asked;
  };
  const Case cases[] = {
      // As a stop signal or the session's end closes the window while a box is open.
      {"box open when the close comes from its loop", Asked::BeforeTheCloseAndShown},
      {"box asked for before the user-interface thread came to it", Asked::JustBeforeTheClose},
      {"box asked for while the close waits for the engine", Asked::ByACloseStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LogCapture log;
    QtDialogs dialogs(QStringLiteral("quelin.example"));
    FakeSystem system;
    std::atomic<bool> asking{false};
    std::atomic<int> answer{-1};  // 1: Yes, 0: No
    const auto ask = [&] {
      return StartEngineThread([&] {
        asking = true;
        answer = AskEngineQuestion(kQuestion) ? 1 : 0;
      });
    };
    bool engineEnded = false;
    MainFormHooks hooks;
    hooks.OpenManagerDisconnect = [&](TfrmMainForm& window) {
      if (c.asked == Asked::ByACloseStep) {
        ASSERT_TRUE(ask());
      }
      engineEnded = window.openManager.Shutdown(kCloseBound);
    };
    TfrmMainForm window(system.Services(dialogs), hooks);
    // As the engine's start does.
    SetEngineDialogs(&dialogs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int boxesBeforeTheClose = 0;
    int boxesSinceTheClose = 0;
    bool openAfterTheClose = false;
    bool closing = false;
    // A box that opens once the close has begun is answered No, so that a failure does not hang.
    const BoxWatch watch([&](QMessageBox& box) {
      if (closing) {
        ++boxesSinceTheClose;
        box.button(QMessageBox::No)->click();
        return;
      }
      ++boxesBeforeTheClose;
      closing = true;
      const QPointer<QMessageBox> open = &box;
      window.close();
      openAfterTheClose = open && open->isVisible();
      if (openAfterTheClose)
        open->button(QMessageBox::No)->click();
    });

    if (c.asked == Asked::BeforeTheCloseAndShown) {
      ASSERT_TRUE(ask());
      ASSERT_TRUE(QTest::qWaitFor([&] { return closing; }, 10'000));
    } else {
      if (c.asked == Asked::JustBeforeTheClose) {
        ASSERT_TRUE(ask());
        // The user-interface thread handles no event meanwhile: the box waits for its turn.
        for (int tries = 0; !asking && tries < 1000; ++tries)
          std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);
      }
      closing = true;
      window.close();
    }

    EXPECT_TRUE(engineEnded);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(boxesBeforeTheClose, c.asked == Asked::BeforeTheCloseAndShown ? 1 : 0);
    EXPECT_EQ(boxesSinceTheClose, 0);
    EXPECT_FALSE(openAfterTheClose);
    EXPECT_TRUE(
        log.Contains(u"Message box answered with its default, the window is closing: " +
                     QString::fromStdString(FormatEngineMessage(kQuestion)).toStdU16String()));
    // A thread that a failed case left behind ends before the next case.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -1; }, 10'000));
    JoinOpenVpnRuns(kCloseBound, [] { QCoreApplication::processEvents(); });
  }
}

}  // namespace
}  // namespace quelin::testing
