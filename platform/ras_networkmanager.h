#pragma once
// The dial-up service on a Linux desktop: NetworkManager with its pptp and l2tp VPN plugins,
// over the system bus.
//
// - Devices: one per installed plugin (nm_vpn_plugins.h), type "vpn", named "NetworkManager
//   pptp" and "NetworkManager l2tp".
// - The phonebook entry is a NetworkManager VPN connection of the entry's name, owned by the
//   desktop user and created or updated in place (nm_connection_settings.h). The user name is
//   written into it; the password (dial parameters) and the L2TP pre-shared key (credentials)
//   stay in this object's memory only and reach NetworkManager when it asks for them: the
//   client is NetworkManager's secret agent, and answers only NetworkManager, only for a
//   connection it is dialling or has up. NetworkManager writes no secret to disk.
// - A dial activates the connection; NetworkManager's VPN states reach the notifier as dial
//   states, and its failure reasons as error codes with texts (nm_dial_progress.h), on a
//   thread of the dial's own.
// - Connections: the active VPN connections, also those brought up outside the client; a
//   connection is gone once NetworkManager reports it down or leaves the bus.
// Left out: phonebooks, the entry's redial settings (NetworkManager has no redial of VPNs), SSTP.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ras.h"

namespace quelin {

struct NetworkManagerRasOptions {
  // The bus NetworkManager is on; empty for the system bus.
  std::string busAddress;
  // Where the plugins' name files are.
  std::vector<std::filesystem::path> pluginFolders;
  // The longest wait for one answer of NetworkManager.
  std::chrono::milliseconds callTimeout{std::chrono::seconds(10)};
  // NetworkManager's own words when it refuses something, for the log.
  std::function<void(const std::string&)> notice;
};

class NetworkManagerRas final : public IRas {
 public:
  // Needs a Qt application object. Works also while NetworkManager is not running: operations
  // then answer kRasServiceNotRunning (711), and it is found again when it starts.
  explicit NetworkManagerRas(NetworkManagerRasOptions options);
  // Ends the dials still reporting and leaves the bus; NetworkManager keeps connections up.
  ~NetworkManagerRas() override;
  NetworkManagerRas(const NetworkManagerRas&) = delete;
  NetworkManagerRas& operator=(const NetworkManagerRas&) = delete;

  std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                            std::size_t& count) override;
  std::uint32_t SetEntryProperties(std::u16string_view entryName, const RasEntry& entry) override;
  std::uint32_t SetCredentials(std::u16string_view entryName, const RasCredentials& credentials,
                               bool clear) override;
  std::uint32_t SetEntryDialParams(const RasDialParams& params, bool removePassword) override;
  std::uint32_t Dial(const RasDialParams& params, RasDialNotifier notifier,
                     std::atomic<RasHandle>& connection) override;
  std::uint32_t GetErrorString(std::uint32_t error, std::span<char16_t> room) override;
  std::uint32_t HangUp(RasHandle connection) override;
  std::uint32_t GetConnectStatus(RasHandle connection, RasConnStatus& status) override;
  std::uint32_t GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                  RasPppIp& info) override;
  std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The desktop user the connection belongs to: the user this process runs as.
std::string DesktopUserName();

}  // namespace quelin
