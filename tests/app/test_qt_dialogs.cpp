// The Qt message boxes: their titles, texts, buttons and answers, a box asked for on a worker
// thread shown on the user-interface thread while the worker waits, and the default answers once
// the window closes.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/qt_dialogs.h"

namespace quelin::testing {
namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  bool onUiThread = false;
  bool callerWaiting = false;  // the asking call had not returned while the box was open
};

// Presses `button` on the next message box that opens, once it runs its own loop.
void AnswerNextBox(QMessageBox::StandardButton button, const std::atomic<bool>& returned,
                   SeenBox& seen) {
  auto* poll = new QTimer;
  poll->setInterval(1);
  QObject::connect(poll, &QTimer::timeout, [poll, button, &returned, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
      return;
    seen = {box->windowTitle(), box->text(), box->standardButtons(),
            box->thread() == qApp->thread(), !returned};
    poll->stop();
    poll->deleteLater();
    box->button(button)->click();
  });
  poll->start();
}

TEST(QtDialogsTest, BoxesShowOnTheUiThreadAndGiveTheirAnswer) {
  using Call = std::function<int(QtDialogs&)>;
  struct Case {
    const char* what;
    bool fromWorker;
    Call call;
    QMessageBox::StandardButton press;
    int answer;
    const char* title;
    QMessageBox::StandardButtons buttons;
  };
  const Call message = [](QtDialogs& d) { return d.ShowMessage("Connection already exist"), 0; };
  const Call error = [](QtDialogs& d) { return d.ShowError("Connection already exist"), 0; };
  const Call yesNo = [](QtDialogs& d) {
    return d.ShowBox("Connection already exist", "Morvane", kMbYesNo | kMbSetForeground);
  };
  const Call okBox = [](QtDialogs& d) {
    return d.ShowBox("Connection already exist", "Morvane", kMbOk);
  };
  const Call ask = [](QtDialogs& d) {
    return d.AskYesNo("Connection already exist", "Morvane") ? kIdYes : kIdNo;
  };
  const Case cases[] = {
      {"message", false, message, QMessageBox::Ok, 0, "quelin.example", QMessageBox::Ok},
      {"message from a worker", true, message, QMessageBox::Ok, 0, "quelin.example",
       QMessageBox::Ok},
      {"error from a worker", true, error, QMessageBox::Ok, 0, "quelin.example", QMessageBox::Ok},
      {"Yes from a worker", true, yesNo, QMessageBox::Yes, kIdYes, "Morvane",
       QMessageBox::Yes | QMessageBox::No},
      {"No from a worker", true, yesNo, QMessageBox::No, kIdNo, "Morvane",
       QMessageBox::Yes | QMessageBox::No},
      {"OK box from a worker", true, okBox, QMessageBox::Ok, kIdOk, "Morvane", QMessageBox::Ok},
      {"question", false, ask, QMessageBox::No, kIdNo, "Morvane",
       QMessageBox::Yes | QMessageBox::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QtDialogs dialogs(QStringLiteral("quelin.example"));
    SeenBox seen;
    std::atomic<bool> returned{false};
    AnswerNextBox(c.press, returned, seen);
    int answer = -1;
    if (c.fromWorker) {
      std::thread worker([&] {
        answer = c.call(dialogs);
        returned = true;
      });
      // The box needs this thread's loop; the worker waits for it.
      EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
      worker.join();
    } else {
      answer = c.call(dialogs);
      returned = true;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(seen.onUiThread);
    EXPECT_TRUE(seen.callerWaiting);
    EXPECT_EQ(seen.title, QString::fromLatin1(c.title));
    EXPECT_EQ(seen.text, QStringLiteral("Connection already exist"));
    EXPECT_EQ(seen.buttons, c.buttons);
  }
}

// At the window's close: a box asked for from another thread gets its default answer at once and
// none opens, so the thread goes on while the close waits for it; the thread's own boxes (a close
// step's error) still open.
TEST(QtDialogsTest, OnceStoppedServingOtherThreadsTheirBoxesGetTheDefaultAtOnce) {
  using Call = std::function<int(QtDialogs&)>;
  struct Case {
    const char* what;
    Call call;
    int answer;
    QMessageBox::StandardButton press;  // ends a box that opened all the same
  };
  const Case cases[] = {
      {"message", [](QtDialogs& d) { return d.ShowMessage("Connection already exist"), 0; }, 0,
       QMessageBox::Ok},
      {"error", [](QtDialogs& d) { return d.ShowError("Connection already exist"), 0; }, 0,
       QMessageBox::Ok},
      {"OK box",
       [](QtDialogs& d) { return d.ShowBox("Connection already exist", "Morvane", kMbOk); }, kIdOk,
       QMessageBox::Ok},
      {"Yes/No box",
       [](QtDialogs& d) { return d.ShowBox("Connection already exist", "Morvane", kMbYesNo); },
       kIdNo, QMessageBox::No},
      {"question",
       [](QtDialogs& d) {
         return d.AskYesNo("Connection already exist", "Morvane") ? kIdYes : kIdNo;
       },
       kIdNo, QMessageBox::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QtDialogs dialogs(QStringLiteral("quelin.example"));
    dialogs.StopServingOtherThreads();
    std::atomic<bool> returned{false};
    int answer = -1;
    std::thread worker([&] {
      answer = c.call(dialogs);
      returned = true;
    });
    // No event is handled meanwhile: a box that waited for this thread would never return.
    for (int tries = 0; !returned && tries < 2000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned.load());
    SeenBox seen;
    if (!returned) {
      AnswerNextBox(c.press, returned, seen);
      EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    }
    worker.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(seen.title.isEmpty()) << "a box opened";
  }

  QtDialogs dialogs(QStringLiteral("quelin.example"));
  dialogs.StopServingOtherThreads();
  SeenBox seen;
  std::atomic<bool> returned{false};
  AnswerNextBox(QMessageBox::Ok, returned, seen);
  dialogs.ShowError("Could not close");
  EXPECT_TRUE(seen.onUiThread);
  EXPECT_EQ(seen.text, QStringLiteral("Could not close"));
}

}  // namespace
}  // namespace quelin::testing
