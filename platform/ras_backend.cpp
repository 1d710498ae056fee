/*
 * Picks the dial-up backend the client runs on. Two environment variables decide first; when
 * neither does, the choice rests on what the system offers: NetworkManager's pptp or l2tp plugins
 * and NetworkManager on the system bus. ChooseRasBackend returns the backend with a text naming
 * the choice and its reason, and CreateRasBackend keeps only the backend. A bad setting throws
 * std::runtime_error instead of falling back.
 */
#include "platform/ras_backend.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/nm_client.h"
#include "platform/nm_vpn_plugins.h"
#include "platform/ras_networkmanager.h"
#include "platform/ras_none.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"

namespace quelin {
namespace {

// How long the start waits for the system bus to say whether NetworkManager is there.
constexpr std::chrono::milliseconds kProbeTimeout{2000};

// An unset variable reads as empty, like one set to an empty string, so neither forces a backend.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

RasBackendChoice Simulated(const std::string& scenarioFile) {
  if (scenarioFile.empty())
    throw std::runtime_error(std::string(kRasBackendVariable) + " is \"simulated\" but " +
                             kRasScenarioVariable + " names no scenario file");
  return {std::make_unique<SimulatedRas>(LoadRasScenario(scenarioFile)),
          "simulated (" + scenarioFile + ")"};
}

// Joins the plugins' protocols, lowercased, with ", ": protocols "PPTP" and "L2TP" give "pptp,
// l2tp". With no plugins the text says so instead of staying empty.
std::string PluginNames(const std::vector<NmVpnPlugin>& plugins) {
  std::string names;
  for (const NmVpnPlugin& plugin : plugins) {
    names += names.empty() ? "" : ", ";
    for (const char16_t letter : plugin.protocol)
      names += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  }
  return names.empty() ? "no pptp or l2tp plugin" : names;
}

// Why NetworkManager cannot serve, or empty when it is on the system bus.
std::string NetworkManagerMissing() {
  // QtDBus needs the application object; without one nothing is asked.
  if (QCoreApplication::instance() == nullptr)
    return "no application object to ask the system bus with";
  const QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected())
    return "no system bus";
  // A name on the bus with no owner means NetworkManager is not running; the probe waits up to
  // kProbeTimeout for the answer.
  if (NmClient(bus, kProbeTimeout, {}).Owner().isEmpty())
    return "NetworkManager is not running";
  return {};
}

RasBackendChoice NetworkManager(const std::vector<NmVpnPlugin>& plugins,
                                std::function<void(const std::string&)> notice) {
  NetworkManagerRasOptions options;
  options.pluginFolders = DefaultNmVpnPluginFolders();
  options.notice = std::move(notice);
  return {std::make_unique<NetworkManagerRas>(std::move(options)),
          "networkmanager (" + PluginNames(plugins) + ")"};
}

}  // namespace

RasBackendChoice ChooseRasBackend(std::function<void(const std::string&)> notice) {
  const std::string forced = Variable(kRasBackendVariable);
  const std::string scenarioFile = Variable(kRasScenarioVariable);
  if (forced == "none")
    return {std::make_unique<NoneRas>(),
            "none (chosen by " + std::string(kRasBackendVariable) + ")"};
  // A scenario file alone selects the simulated backend; an explicit "simulated" without one
  // throws in Simulated.
  if (forced == "simulated" || (forced.empty() && !scenarioFile.empty()))
    return Simulated(scenarioFile);
  // Any other non-empty value is rejected rather than treated as a request for detection.
  if (!forced.empty() && forced != "networkmanager") {
    throw std::runtime_error(std::string(kRasBackendVariable) + " is \"" + forced +
                             "\"; it may be none, simulated or networkmanager");
  }
  const std::vector<NmVpnPlugin> plugins = FindNmVpnPlugins(DefaultNmVpnPluginFolders());
  // Forcing networkmanager skips both checks below, so it is used even with no plugin and no bus.
  if (forced == "networkmanager")
    return NetworkManager(plugins, std::move(notice));
  // Detection tests plugins first, then the bus. The first missing piece chooses NoneRas, with its
  // reason in the description.
  if (plugins.empty())
    return {std::make_unique<NoneRas>(), "none (no pptp or l2tp plugin of NetworkManager)"};
  if (const std::string missing = NetworkManagerMissing(); !missing.empty())
    return {std::make_unique<NoneRas>(), "none (" + missing + ")"};
  return NetworkManager(plugins, std::move(notice));
}

std::unique_ptr<IRas> CreateRasBackend() {
  return ChooseRasBackend().ras;
}

}  // namespace quelin
