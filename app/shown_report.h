#pragma once
// For the start-up benchmark and the tests: with QUELIN_REPORT_SHOWN set in the environment, the
// line "window shown" goes to standard output once the window is first on screen. Without it
// nothing happens. Header-only so the benchmark's bare dialog uses the same measure.

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace quelin {

class ShownReporter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      std::fputs("window shown\n", stdout);
      std::fflush(stdout);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};

// Call before the window is shown.
inline void ReportWhenShown(QWidget& window) {
  if (!qEnvironmentVariableIsSet("QUELIN_REPORT_SHOWN"))
    return;
  window.winId();  // makes the native window, so its first exposure can be watched
  QWindow* native = window.windowHandle();
  native->installEventFilter(new ShownReporter(native));
}

}  // namespace quelin
