#pragma once
// The calls the dial-up service makes to NetworkManager over one bus connection. Each waits for
// its answer at most the time given; a failure comes back as the dial-up service's error code,
// and NetworkManager's own words go to the notice function for the log.

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/nm_connection_settings.h"

namespace quelin {

inline constexpr const char* kNmService = "org.freedesktop.NetworkManager";

class NmClient {
 public:
  using Notice = std::function<void(const std::string&)>;
  NmClient(QDBusConnection bus, std::chrono::milliseconds timeout, Notice notice);

  struct Connection {
    QString path;
    NmSettings settings;
  };
  // The VPN connection named `id` and owned by `owner`; none (with kRasSuccess) when there is
  // no such connection.
  std::uint32_t FindOwnConnection(const QString& id, const QString& owner,
                                  std::optional<Connection>& found);
  std::uint32_t GetSettings(const QString& path, NmSettings& settings);
  // Saved to disk by NetworkManager (without secrets, which are agent-owned).
  std::uint32_t AddConnection(const NmSettings& settings);
  std::uint32_t UpdateConnection(const QString& path, const NmSettings& settings);

  std::uint32_t Activate(const QString& connectionPath, QString& activePath);
  // kErrorInvalidHandle when the connection is no longer active.
  std::uint32_t Deactivate(const QString& activePath);

  struct Active {
    QString path;
    QString id;
    QString connectionPath;
    std::uint32_t state = 0;  // NMActiveConnectionState
    bool vpn = false;
  };
  // NetworkManager's active connections; none, with kRasSuccess, when it is not running.
  std::uint32_t ActiveConnections(std::vector<Active>& active);
  // The first IPv4 address of an active connection; kRasProtocolNotConfigured when it has none.
  std::uint32_t Ipv4Address(const QString& activePath, QString& address);

  // Registers the object at kNmSecretAgentPath as this user's secret agent.
  std::uint32_t RegisterSecretAgent();
  // The unique bus name of NetworkManager; empty when it is not running.
  QString Owner();

 private:
  QDBusMessage Call(const QDBusMessage& message);
  std::uint32_t Failed(const QDBusMessage& reply, std::uint32_t otherwise);
  QVariant Property(const QString& path, const QString& interface, const QString& name,
                    std::uint32_t& result);

  QDBusConnection bus_;
  int timeoutMs_;
  Notice notice_;
};

inline constexpr const char* kNmSecretAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";

}  // namespace quelin
