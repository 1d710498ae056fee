// The client's executable: the real services put together, then the program entry.

#include <QDesktopServices>
#include <QString>
#include <chrono>
#include <memory>
#include <utility>

#include "app/fMainForm.h"
#include "app/font_configuration_warm_up.h"
#include "app/main_form_steps.h"
#include "app/main_window_run.h"
#include "app/program_start.h"
#include "app/qt_dialogs.h"
#include "app/quelin_application.h"
#include "app/saved_settings.h"
#include "catalogue/service_settings.h"
#include "diagnostics/Log.h"
#include "diagnostics/administrator.h"
#include "diagnostics/system_description.h"
#include "platform/credential_store.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/ras_backend.h"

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
  FontConfigurationWarmUp fontWarmUp;
  // Titled once the service's settings are read; a box before that has the empty title.
  QtDialogs dialogs;
  const std::unique_ptr<QuelinApplication> application = CreateApplication(argc, argv, dialogs);
  std::string dialUpService;

  return StartProgram(
      DefaultHivePaths(), dialogs,
      [&](const ServiceSettings& settings) { UseServiceTitle(dialogs, settings); },
      [&] {
        RasBackendChoice choice = ChooseRasBackend([](const std::string& notice) {
          WriteLog(QString::fromStdString(notice).toStdU16String());
        });
        dialUpService = choice.description;
        return std::move(choice.ras);
      },
      [&](const StartedProgram& started) {
        const std::unique_ptr<IHttp> http = CreateHttp();
        const std::unique_ptr<ICredentialStore> credentials = CreateSecretServiceStore();
        // One for the whole run: a credential store problem is told only once.
        SavedSettings savedSettings(started.registry, *credentials, dialogs,
                                    started.settings.serviceDomain);
        MainFormHooks hooks = MainFormSteps(
            {savedSettings, *http, started.settings, dialogs, started.ras,
             [&](TfrmMainForm& window) {
               return window.openManager.InitializeWithoutVersionCheck(started.registry, dialogs);
             },
             UserCacheFolder() + "/servers.txt",
             [](TfrmMainForm& window) { return window.openManager.CheckOpenVpn(); }});
        hooks.OpenManagerDisconnect = DisconnectOpenVpn;
        // Which dial-up service this run uses, logged after the start lines.
        hooks.ReadParameters = [readParameters = std::move(hooks.ReadParameters),
                                &dialUpService](TfrmMainForm& window) {
          WriteLog(u"Dial-up service: " + QString::fromStdString(dialUpService).toStdU16String());
          if (readParameters)
            readParameters(window);
        };
        fontWarmUp.Wait();
        TfrmMainForm window(MainFormServices{.dialogs = dialogs,
                                             .settings = started.settings,
                                             .isAdministrator = IsAdministrator,
                                             .describeSystem = DescribeOperatingSystem,
                                             .openUrl = QDesktopServices::openUrl,
                                             .ras = started.ras},
                            std::move(hooks));
        RunMainWindow(*application, window);
      });
}
