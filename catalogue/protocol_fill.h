#pragma once
// The protocol list at start: a dial-up protocol where this machine has its VPN device and the
// catalogue has servers for it, OpenVPN where the engine starts and the catalogue has its servers.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/selection_cascade.h"
#include "catalogue/server.h"
#include "platform/ras.h"

namespace quelin {

inline constexpr const char* kEnumDevicesError = "RasEnumDevices return error code";

// Whether some record's protocol equals `name` once both are upper-cased by the locale's rules.
bool HasProtocol(const ServerCatalogue& catalogue, std::u16string_view name);

// What this machine can offer, whatever the catalogue holds: its dial-up devices and whether the
// OpenVPN engine started.
struct MachineProtocols {
  std::vector<RasDevice> devices;
  bool openVpn = false;
};

// Fills `protocols` anew ("L2TP" and "PPTP" in the order of their first qualifying device, then
// "OpenVPN"), selects the remembered protocol or else the first entry, and runs the cascade. Run
// at start and again when the catalogue changes.
void OfferProtocols(IChoiceList& protocols, SelectionCascade& cascade,
                    const ServerCatalogue& catalogue, const MachineProtocols& machine);

// The engine's start as the log tells it: "OpenVPN initialize: Ok" or "... Error".
void LogOpenVpnInitialize(bool ready);

// Reads the devices, then runs `initializeOpenVpn` once (its result decides OpenVPN), logs the
// engine's start, and offers the protocols. Returns what the machine offers. An initializer that
// answers nothing has started the engine but for a last check still to come: OpenVPN is offered,
// and whoever runs that check logs the outcome. Throws std::runtime_error(kEnumDevicesError) when
// the devices cannot be listed: the list then stays empty and the engine is not started.
MachineProtocols FillProtocols(IChoiceList& protocols, SelectionCascade& cascade,
                               const ServerCatalogue& catalogue, IRas& ras,
                               const std::function<std::optional<bool>()>& initializeOpenVpn);

}  // namespace quelin
