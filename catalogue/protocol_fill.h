#pragma once
// The protocol list at start: a dial-up protocol where this machine has its VPN device and the
// catalogue has servers for it, OpenVPN where the engine starts and the catalogue has its servers.

#include <functional>
#include <string_view>

#include "catalogue/selection_cascade.h"
#include "catalogue/server.h"
#include "platform/ras.h"

namespace quelin {

inline constexpr const char* kEnumDevicesError = "RasEnumDevices return error code";

// Whether some record's protocol equals `name` once both are upper-cased by the locale's rules.
bool HasProtocol(const ServerCatalogue& catalogue, std::u16string_view name);

// Fills `protocols` ("L2TP" and "PPTP" in the order of their first qualifying device, then
// "OpenVPN"), selects the remembered protocol or else the first entry, and runs the cascade.
// `initializeOpenVpn` runs once, after the devices have been read; its result decides OpenVPN.
// Throws std::runtime_error(kEnumDevicesError) when the devices cannot be listed: the list then
// stays empty and the engine is not started.
void FillProtocols(IChoiceList& protocols, SelectionCascade& cascade,
                   const ServerCatalogue& catalogue, IRas& ras,
                   const std::function<bool()>& initializeOpenVpn);

}  // namespace quelin
