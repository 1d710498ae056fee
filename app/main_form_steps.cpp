#include "app/main_form_steps.h"

#include <QLabel>

#include "app/main_form_settings.h"
#include "app/program_entry.h"
#include "catalogue/protocol_fill.h"
#include "catalogue/server_list.h"

namespace quelin {

MainFormHooks MainFormSteps(const MainFormStepServices& services) {
  MainFormHooks hooks;
  hooks.ReadParameters = [&saved = services.savedSettings](TfrmMainForm& window) {
    MainFormSettings form(window);
    saved.ReadParameters(form);
  };
  hooks.GetServerList = [&http = services.http, &settings = services.settings,
                         &dialogs = services.dialogs](TfrmMainForm& window) {
    // The client's own version is the one its window shows.
    GetServerList(window.catalogue, http, settings, window.lblVersion->text().toStdU16String(),
                  dialogs);
  };
  hooks.FillProtocols = [&ras = services.ras,
                         initialize = services.initializeOpenVpn](TfrmMainForm& window) {
    FillProtocols(window.ProtocolChoices(), window.Cascade(), window.catalogue, ras,
                  [&] { return initialize(window); });
  };
  hooks.ReleasePortProfiles = [](TfrmMainForm& window) { window.Cascade().ReleasePortProfiles(); };
  hooks.WriteParameters = [&saved = services.savedSettings](TfrmMainForm& window) {
    const MainFormSettings form(window);
    saved.WriteParameters(form);
  };
  hooks.TestConnection = [&ras = services.ras] { return TestConnection(ras); };
  return hooks;
}

}  // namespace quelin
