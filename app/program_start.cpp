#include "app/program_start.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/error_display.h"
#include "app/program_entry.h"
#include "diagnostics/Log.h"

namespace quelin {
namespace {

QtMessageHandler previousHandler = nullptr;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return std::string(name) +
         (value && *value ? " is \"" + std::string(value) + "\"" : " is not set");
}

// Qt reports a display it cannot open as a fatal message and aborts after this returns; the
// process ends here instead, having said why in words a user can act on.
void ExitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previousHandler)
      previousHandler(type, context, message);
    return;
  }
  std::fprintf(stderr,
               "Quelin cannot start: no display could be opened for its window (%s, %s).\n"
               "Start it in a desktop session. The windowing library said: %s\n",
               Variable("DISPLAY").c_str(), Variable("WAYLAND_DISPLAY").c_str(),
               message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(kNoDisplayExitCode);
}

}  // namespace

std::unique_ptr<QuelinApplication> CreateApplication(int& argc, char** argv,
                                                     IDialogs& errorDisplay) {
  previousHandler = qInstallMessageHandler(ExitOnFatal);
  auto application = std::make_unique<QuelinApplication>(argc, argv, errorDisplay);
  qInstallMessageHandler(previousHandler);
  return application;
}

void UseServiceTitle(QtDialogs& dialogs, const ServiceSettings& settings) {
  // Not as Qt's application display name: on X11 Qt appends that to every other window's title.
  dialogs.SetTitle(QString::fromStdString(settings.serviceDomain));
}

int StartProgram(const HivePaths& hives, IDialogs& dialogs,
                 const std::function<void(const ServiceSettings&)>& applySettings,
                 const std::function<std::unique_ptr<IRas>()>& openRas,
                 const std::function<void(const StartedProgram&)>& runWindow) {
  ServiceSettings settings;
  const bool read = RunShowingErrors(dialogs, [&] {
    HiveRegistry view(hives.user, hives.machine, nullptr, HiveAccess::ReadOnly);
    settings = ReadServiceSettings(view);
    applySettings(settings);
  });
  if (!read)
    return 0;
  return ProgramEntry(dialogs, openRas, [&](IRas& ras) {
    HiveRegistry registry(hives.user, hives.machine, [](const std::string& notice) {
      WriteLog(QString::fromStdString(notice).toStdU16String());
    });
    runWindow(StartedProgram{ras, registry, settings});
  });
}

}  // namespace quelin
