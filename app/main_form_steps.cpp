#include "app/main_form_steps.h"

#include <QLabel>
#include <QTimer>
#include <chrono>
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

// How often lists held back by a tunnel look again whether it is down.
constexpr std::chrono::milliseconds kTunnelRecheck{500};

// What the steps share over one window's life.
struct ServerListState {
  // Known once the protocol list has been filled: what the lists are filled again from.
  std::optional<MachineProtocols> machine;
  // The engine was offered before its last check, which runs once the window is shown.
  bool openVpnPending = false;
  // The lists wait for a tunnel to go down before they are filled again.
  bool offerWaiting = false;
};

// Offers the protocols again from the catalogue and what the machine offers. Not while a tunnel
// is starting or up: refilling would change the chosen protocol under it, and the tray's command
// stops the tunnel of the chosen protocol; the lists are filled once it is down.
void OfferAgain(TfrmMainForm& window, const std::shared_ptr<ServerListState>& state) {
  if (!state->machine || window.IsClosed())
    return;  // a failed protocol step leaves the lists empty, as it left them
  if (window.TunnelInUse()) {
    if (!std::exchange(state->offerWaiting, true)) {
      QTimer::singleShot(kTunnelRecheck, &window, [&window, state] {
        state->offerWaiting = false;
        OfferAgain(window, state);
      });
    }
    return;
  }
  OfferProtocols(window.ProtocolChoices(), window.Cascade(), window.catalogue, *state->machine);
}

void TakeAnswer(TfrmMainForm& window, const HttpResponse& response,
                const std::shared_ptr<ServerListState>& state,
                const MainFormStepServices& services) {
  if (window.IsClosed())
    return;
  TakeServerList(window.catalogue, response, services.settings,
                 window.lblVersion->text().toStdU16String(), services.dialogs,
                 services.serverListCache, [&] { OfferAgain(window, state); });
}

}  // namespace

MainFormHooks MainFormSteps(const MainFormStepServices& services) {
  MainFormHooks hooks;
  hooks.ReadParameters = [&saved = services.savedSettings](TfrmMainForm& window) {
    MainFormSettings form(window);
    saved.ReadParameters(form, SavedSettings::StoreLookup::Later);
  };
  auto state = std::make_shared<ServerListState>();
  hooks.GetServerList = [services](TfrmMainForm& window) {
    LoadStandInServers(window.catalogue, services.settings, services.serverListCache);
  };
  hooks.FillProtocols = [services, state](TfrmMainForm& window) {
    state->machine = FillProtocols(window.ProtocolChoices(), window.Cascade(), window.catalogue,
                                   services.ras, [&]() -> std::optional<bool> {
                                     const bool ready = services.initializeOpenVpn(window);
                                     state->openVpnPending = ready && services.finishOpenVpn;
                                     if (state->openVpnPending)
                                       return std::nullopt;
                                     return ready;
                                   });
  };
  hooks.AfterShown = [services, state](TfrmMainForm& window) {
    // A child of the window: it goes with it, cancelling a request still running.
    auto* request = new BackgroundRequest(
        services.http,
        [&window, services, state](const HttpResponse& response) {
          TakeAnswer(window, response, state, services);
        },
        &window);
    const ServerListRequest list = MakeServerListRequest(services.settings);
    request->Start(list.url, list.limits);
    MainFormSettings form(window);
    services.savedSettings.RestoreLaterPassword(form);
    if (std::exchange(state->openVpnPending, false)) {
      const bool ready = services.finishOpenVpn(window);
      LogOpenVpnInitialize(ready);
      if (!ready && state->machine) {
        state->machine->openVpn = false;
        OfferAgain(window, state);
      }
    }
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
