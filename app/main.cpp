// The client's executable: the real services put together, then the program entry.

#include <QDesktopServices>
#include <QString>
#include <chrono>
#include <memory>
#include <utility>

#include "app/fMainForm.h"
#include "app/main_form_steps.h"
#include "app/main_window_run.h"
#include "app/program_entry.h"
#include "app/qt_dialogs.h"
#include "app/quelin_application.h"
#include "app/saved_settings.h"
#include "catalogue/service_settings.h"
#include "diagnostics/Log.h"
#include "diagnostics/administrator.h"
#include "diagnostics/system_description.h"
#include "platform/credential_store.h"
#include "platform/http.h"
#include "platform/ras_backend.h"
#include "platform/registry_hive.h"

namespace {

// The run's monitor logs openvpn's last lines; they must come before the closing line, and a
// run that will not end must not keep the program from closing.
constexpr std::chrono::seconds kOpenVpnEndBound{10};

void DisconnectOpenVpn(quelin::TfrmMainForm& window) {
  if (!window.openManager.Shutdown(kOpenVpnEndBound))
    quelin::WriteLog(u"OpenVPN did not end in time; closing without waiting for it");
}

}  // namespace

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

  return ProgramEntry(dialogs, CreateRasBackend, [&](IRas& ras) {
    const std::unique_ptr<IHttp> http = CreateHttp();
    const std::unique_ptr<ICredentialStore> credentials = CreateSecretServiceStore();
    // One for the whole run: a credential store problem is told only once.
    SavedSettings savedSettings(registry, *credentials, dialogs, settings.serviceDomain);
    MainFormHooks hooks =
        MainFormSteps({savedSettings, *http, settings, dialogs, ras, [&](TfrmMainForm& window) {
                         return window.openManager.Initialize(registry, dialogs);
                       }});
    hooks.OpenManagerDisconnect = DisconnectOpenVpn;
    TfrmMainForm window(MainFormServices{dialogs, settings, IsAdministrator,
                                         DescribeOperatingSystem, QDesktopServices::openUrl},
                        std::move(hooks));
    RunMainWindow(application, window);
  });
}
