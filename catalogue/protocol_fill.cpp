/*
 * Builds the protocol list from what the machine can dial and what the catalogue holds.
 * FillProtocols reads the dial-up devices, runs the OpenVPN initializer, then hands both to
 * OfferProtocols. OfferProtocols refills the list, picks an entry and runs the selection cascade,
 * so the lists below follow the protocol. The returned MachineProtocols can be passed to
 * OfferProtocols again when the catalogue changes, without reading the devices anew.
 */
#include "catalogue/protocol_fill.h"

#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/text.h"
#include "diagnostics/Log.h"
#include "platform/ras_devices.h"

namespace quelin {
namespace {

std::vector<RasDevice> ReadDevices(IRas& ras) {
  std::vector<RasDevice> devices;
  const std::uint32_t result = ReadRasDevices(ras, devices);
  // Any result but success is logged with its code and becomes an exception, so FillProtocols
  // stops before the initializer runs.
  if (result != kRasSuccess) {
    WriteLog(u"RasEnumDevices in FillProtocols: Error " + QString::number(result).toStdU16String());
    throw std::runtime_error(kEnumDevicesError);
  }
  return devices;
}

}  // namespace

bool HasProtocol(const ServerCatalogue& catalogue, std::u16string_view name) {
  const std::u16string wanted = LocaleUpper(name);
  for (const auto& server : catalogue) {
    if (LocaleUpper(server->protocol) == wanted)
      return true;
  }
  return false;
}

void OfferProtocols(IChoiceList& protocols, SelectionCascade& cascade,
                    const ServerCatalogue& catalogue, const MachineProtocols& machine) {
  protocols.Clear();
  bool l2tpAdded = false;
  bool pptpAdded = false;
  for (const RasDevice& device : machine.devices) {
    // Only devices whose type contains "vpn" in any letter case count. Each such device adds at
    // most one protocol, L2TP being tried before PPTP.
    if (LocaleLower(device.deviceType).find(u"vpn") == std::u16string::npos)
      continue;
    const std::u16string name = LocaleLower(device.deviceName);
    if (!l2tpAdded && name.find(u"l2tp") != std::u16string::npos &&
        HasProtocol(catalogue, u"l2tp")) {
      protocols.Add(u"L2TP", {});
      l2tpAdded = true;
    } else if (!pptpAdded && name.find(u"pptp") != std::u16string::npos &&
               HasProtocol(catalogue, u"pptp")) {
      protocols.Add(u"PPTP", {});
      pptpAdded = true;
    }
  }
  if (machine.openVpn && HasProtocol(catalogue, kOpenVpnProtocol))
    protocols.Add(std::u16string(kOpenVpnProtocol), {});

  const int remembered = protocols.FindExact(cascade.Remembered().selProtocol);
  if (remembered != IChoiceList::kNoEntry)
    protocols.SelectFromCode(remembered);
  else if (protocols.Count() > 0)
    protocols.SelectFromCode(0);
  // Runs even when nothing was added; cbProtocolChange returns at once when the list has no
  // selection.
  cascade.cbProtocolChange();
}

void LogOpenVpnInitialize(bool ready) {
  WriteLog(ready ? u"OpenVPN initialize: Ok" : u"OpenVPN initialize: Error");
}

MachineProtocols FillProtocols(IChoiceList& protocols, SelectionCascade& cascade,
                               const ServerCatalogue& catalogue, IRas& ras,
                               const std::function<std::optional<bool>()>& initializeOpenVpn) {
  MachineProtocols machine;
  machine.devices = ReadDevices(ras);
  const std::optional<bool> ready = initializeOpenVpn();
  // No answer counts as started, so OpenVPN is offered but nothing is logged here.
  machine.openVpn = ready.value_or(true);
  if (ready)
    LogOpenVpnInitialize(*ready);
  OfferProtocols(protocols, cascade, catalogue, machine);
  return machine;
}

}  // namespace quelin
