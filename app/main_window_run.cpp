#include "app/main_window_run.h"

#include <QSessionManager>

#include "app/shown_report.h"
#include "app/termination_signals.h"

namespace quelin {

void RunMainWindow(QApplication& application, TfrmMainForm& window) {
  // The window hides while a tunnel is up; a message box closed then must not end the program.
  application.setQuitOnLastWindowClosed(false);
  QObject::connect(&window, &TfrmMainForm::formClosed, &application, &QCoreApplication::quit,
                   Qt::QueuedConnection);

  const TerminationSignals stopSignals([&window] { window.close(); });
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager&) { window.close(); });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &window,
                   [&window] { window.close(); });

  ReportWhenShown(window);
  window.show();
  application.exec();
}

}  // namespace quelin
