#include "app/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <optional>
#include <utility>

#include "diagnostics/Log.h"
#include "platform/queued_call.h"

namespace quelin {

struct QtDialogs::Box {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  bool foreground;
  // The answer once the user-interface thread serves other threads no more.
  QMessageBox::StandardButton defaultAnswer;

  // Shows the box until it is answered; `open` points at it meanwhile.
  int Exec(QPointer<QMessageBox>* open = nullptr) const {
    QMessageBox box(icon, caption, text, buttons);
    if (foreground)
      box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (open)
      *open = &box;
    return box.exec();
  }

  // What the user may not have seen is still in the log.
  void LogUnanswered() const {
    WriteLog(u"Message box answered with its default, the window is closing: " +
             text.toStdU16String());
  }
};

// A box asked for from another thread. The first answer counts: the user's, or the default one
// given at the close.
struct QtDialogs::Request {
  explicit Request(Box asked) : box(std::move(asked)) {}

  void Answer(int given) {
    const std::lock_guard hold(lock);
    if (answer)
      return;
    answer = given;
    answered.notify_one();
  }
  bool Answered() {
    const std::lock_guard hold(lock);
    return answer.has_value();
  }
  int Wait() {
    std::unique_lock hold(lock);
    answered.wait(hold, [this] { return answer.has_value(); });
    return *answer;
  }

  const Box box;
  std::mutex lock;
  std::condition_variable answered;
  std::optional<int> answer;
  // While the box is open; used on the user-interface thread only.
  QPointer<QMessageBox> open;
};

QtDialogs::QtDialogs(QString applicationTitle)
    : title_(std::move(applicationTitle)), uiThread_(std::this_thread::get_id()) {}

void QtDialogs::SetTitle(QString applicationTitle) {
  title_ = std::move(applicationTitle);
}

int QtDialogs::Show(const Box& box) {
  if (std::this_thread::get_id() == uiThread_)
    return box.Exec();
  const auto request = std::make_shared<Request>(box);
  bool stopped = false;
  {
    const std::lock_guard hold(lock_);
    stopped = stopped_;
    if (!stopped)
      requests_.push_back(request);
  }
  if (stopped) {
    box.LogUnanswered();
    return box.defaultAnswer;
  }
  // A queued call and a wait of our own rather than a blocking queued connection: the hand-over
  // back then goes through a lock that a thread checker sees, not through Qt's uninstrumented one.
  PostQueuedCall(qApp, [request] {
    // Answered at the close before its turn came: never shown.
    if (!request->Answered())
      request->Answer(request->box.Exec(&request->open));
  });
  const int answer = request->Wait();
  const std::lock_guard hold(lock_);
  requests_.erase(std::find(requests_.begin(), requests_.end(), request));
  return answer;
}

void QtDialogs::StopServingOtherThreads() {
  std::vector<std::shared_ptr<Request>> waiting;
  {
    const std::lock_guard hold(lock_);
    stopped_ = true;
    waiting = requests_;
  }
  for (const std::shared_ptr<Request>& request : waiting) {
    if (request->Answered())
      continue;
    request->box.LogUnanswered();
    request->Answer(request->box.defaultAnswer);
    // An open box closes now; its loop ends once the close has unwound back to it.
    if (request->open)
      request->open->done(request->box.defaultAnswer);
  }
}

void QtDialogs::ShowMessage(const std::string& text) {
  Show({title_, QString::fromStdString(text), QMessageBox::NoIcon, QMessageBox::Ok, false,
        QMessageBox::Ok});
}

void QtDialogs::ShowError(const std::string& message) {
  Show({title_, QString::fromStdString(message), QMessageBox::Critical, QMessageBox::Ok, false,
        QMessageBox::Ok});
}

int QtDialogs::ShowBox(const std::string& text, const std::string& caption, unsigned flags) {
  const bool yesNo = (flags & 0xF) == kMbYesNo;
  const int answer =
      Show({QString::fromStdString(caption), QString::fromStdString(text),
            yesNo ? QMessageBox::Question : QMessageBox::Warning,
            yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
            (flags & kMbSetForeground) != 0, yesNo ? QMessageBox::No : QMessageBox::Ok});
  if (!yesNo)
    return kIdOk;
  return answer == QMessageBox::Yes ? kIdYes : kIdNo;
}

bool QtDialogs::AskYesNo(const std::string& text, const std::string& caption) {
  return ShowBox(text, caption, kMbYesNo | kMbIconQuestion) == kIdYes;
}

}  // namespace quelin
