#include "app/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/queued_call.h"

namespace quelin {
namespace {

// Runs `show` on the user-interface thread and returns its answer.
template <typename Show>
int OnUiThread(Show show) {
  if (QThread::currentThread() == qApp->thread())
    return show();
  // A queued call and a wait of our own rather than a blocking queued connection: the hand-over
  // back then goes through a lock that a thread checker sees, not through Qt's uninstrumented one.
  std::mutex lock;
  std::condition_variable shown;
  std::optional<int> answer;
  PostQueuedCall(qApp, [&] {
    const int result = show();
    const std::lock_guard hold(lock);
    answer = result;
    shown.notify_one();
  });
  std::unique_lock hold(lock);
  shown.wait(hold, [&] { return answer.has_value(); });
  return *answer;
}

int Run(const QString& caption, const QString& text, QMessageBox::Icon icon,
        QMessageBox::StandardButtons buttons, bool foreground) {
  QMessageBox box(icon, caption, text, buttons);
  if (foreground)
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return box.exec();
}

}  // namespace

QtDialogs::QtDialogs(QString applicationTitle) : title_(std::move(applicationTitle)) {}

void QtDialogs::SetTitle(QString applicationTitle) {
  title_ = std::move(applicationTitle);
}

void QtDialogs::ShowMessage(const std::string& text) {
  OnUiThread([&] {
    return Run(title_, QString::fromStdString(text), QMessageBox::NoIcon, QMessageBox::Ok, false);
  });
}

void QtDialogs::ShowError(const std::string& message) {
  OnUiThread([&] {
    return Run(title_, QString::fromStdString(message), QMessageBox::Critical, QMessageBox::Ok,
               false);
  });
}

int QtDialogs::ShowBox(const std::string& text, const std::string& caption, unsigned flags) {
  const bool yesNo = (flags & 0xF) == kMbYesNo;
  const int answer = OnUiThread([&] {
    return Run(QString::fromStdString(caption), QString::fromStdString(text),
               yesNo ? QMessageBox::Question : QMessageBox::Warning,
               yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
               (flags & kMbSetForeground) != 0);
  });
  if (!yesNo)
    return kIdOk;
  return answer == QMessageBox::Yes ? kIdYes : kIdNo;
}

bool QtDialogs::AskYesNo(const std::string& text, const std::string& caption) {
  return ShowBox(text, caption, kMbYesNo | kMbIconQuestion) == kIdYes;
}

}  // namespace quelin
