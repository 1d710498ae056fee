// The client's executable: the real services put together, then the program entry.

#include <QDesktopServices>
#include <QString>

#include "app/fMainForm.h"
#include "app/main_window_run.h"
#include "app/program_entry.h"
#include "app/qt_dialogs.h"
#include "app/quelin_application.h"
#include "catalogue/service_settings.h"
#include "diagnostics/Log.h"
#include "diagnostics/administrator.h"
#include "diagnostics/system_description.h"
#include "platform/ras_backend.h"
#include "platform/registry_hive.h"

int main(int argc, char** argv) {
  using namespace quelin;
  const HivePaths hives = DefaultHivePaths();
  HiveRegistry registry(hives.user, hives.machine, [](const std::string& notice) {
    WriteLog(QString::fromStdString(notice).toStdU16String());
  });
  const ServiceSettings settings = ReadServiceSettings(registry);
  const QString title = QString::fromStdString(settings.serviceDomain);

  QtDialogs dialogs(title);
  QuelinApplication application(argc, argv, dialogs);
  QGuiApplication::setApplicationDisplayName(title);

  return ProgramEntry(dialogs, CreateRasBackend, [&](IRas&) {
    TfrmMainForm window(
        MainFormServices{dialogs, settings, IsAdministrator, DescribeOperatingSystem,
                         QDesktopServices::openUrl},
        MainFormHooks{});
    RunMainWindow(application, window);
  });
}
