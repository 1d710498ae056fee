#include "app/main_form_steps.h"

#include <QComboBox>
#include <QLabel>
#include <memory>
#include <optional>
#include <utility>

#include "app/background_request.h"
#include "app/main_form_settings.h"
#include "app/program_entry.h"
#include "catalogue/protocol_fill.h"
#include "catalogue/server_list.h"

namespace quelin {
namespace {

// What the server list step and the protocol step share over one window's life.
struct ServerListState {
  // Known once the protocol list has been filled: what the lists are filled again from.
  std::optional<MachineProtocols> machine;
  bool protocolsFilled = false;
  // An answer that came while the protocol step still ran (a message box of its own lets queued
  // calls through); taken when that step ends.
  std::optional<HttpResponse> early;
};

void TakeAnswer(TfrmMainForm& window, const HttpResponse& response, const ServerListState& state,
                const MainFormStepServices& services) {
  if (window.IsClosed())
    return;
  TakeServerList(window.catalogue, response, services.settings,
                 window.lblVersion->text().toStdU16String(), services.dialogs,
                 services.serverListCache, [&] {
                   if (!state.machine)
                     return;  // the protocol step failed: the lists stay empty, as it left them
                   // While a tunnel starts or runs the inputs stay as the connecting look set them;
                   // the cascade would otherwise open the port list again.
                   const bool inputsLocked = !window.cbProtocol->isEnabled();
                   const bool portEnabled = window.cbPort->isEnabled();
                   OfferProtocols(window.ProtocolChoices(), window.Cascade(), window.catalogue,
                                  *state.machine);
                   if (inputsLocked)
                     window.cbPort->setEnabled(portEnabled);
                 });
}

void ProtocolsFilled(TfrmMainForm& window, ServerListState& state,
                     const MainFormStepServices& services) {
  state.protocolsFilled = true;
  if (std::optional<HttpResponse> early = std::exchange(state.early, std::nullopt))
    TakeAnswer(window, *early, state, services);
}

}  // namespace

MainFormHooks MainFormSteps(const MainFormStepServices& services) {
  MainFormHooks hooks;
  hooks.ReadParameters = [&saved = services.savedSettings](TfrmMainForm& window) {
    MainFormSettings form(window);
    saved.ReadParameters(form);
  };
  auto state = std::make_shared<ServerListState>();
  hooks.GetServerList = [services, state](TfrmMainForm& window) {
    LoadStandInServers(window.catalogue, services.settings, services.serverListCache);
    // A child of the window: it goes with it, cancelling a request still running.
    auto* request = new BackgroundRequest(
        services.http,
        [&window, services, state](const HttpResponse& response) {
          if (state->protocolsFilled)
            TakeAnswer(window, response, *state, services);
          else
            state->early = response;
        },
        &window);
    const ServerListRequest list = MakeServerListRequest(services.settings);
    request->Start(list.url, list.limits);
  };
  hooks.FillProtocols = [services, state](TfrmMainForm& window) {
    try {
      state->machine =
          FillProtocols(window.ProtocolChoices(), window.Cascade(), window.catalogue, services.ras,
                        [&] { return services.initializeOpenVpn(window); });
    } catch (...) {
      ProtocolsFilled(window, *state, services);
      throw;
    }
    ProtocolsFilled(window, *state, services);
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
