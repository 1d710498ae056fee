#pragma once
// What NetworkManager says without being asked, and what it asks the client: the VPN state
// changes of every active connection, NetworkManager leaving or joining the bus (or the bus
// connection itself dropping, which leaves NetworkManager out of reach alike), and its requests
// for the secrets of a connection the client dials (the client is its secret agent). Received on
// the thread the watch lives on, which must run an event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/nm_connection_settings.h"

namespace quelin {

struct NmBusEvents {
  // A VPN connection (by its active-connection path) reached `state` for `reason`.
  std::function<void(const QString& path, std::uint32_t state, std::uint32_t reason)> vpnState;
  // NetworkManager's unique name changed: empty when it left the bus or the bus connection
  // dropped.
  std::function<void(const QString& owner)> ownerChanged;
  // The secrets of the connection at `connectionPath` for a request from `sender`; none to
  // refuse.
  std::function<std::optional<NmSettings>(const QString& sender, const QString& connectionPath)>
      secrets;
};

class NmBusWatch : public QObject {
  Q_OBJECT

 public:
  // Subscribes on `bus` and serves the secret agent's object there.
  NmBusWatch(QDBusConnection bus, NmBusEvents events);
  ~NmBusWatch() override;
  NmBusWatch(const NmBusWatch&) = delete;
  NmBusWatch& operator=(const NmBusWatch&) = delete;

 private Q_SLOTS:
  void VpnStateChanged(uint state, uint reason, const QDBusMessage& message);
  void NameOwnerChanged(const QString& name, const QString& before, const QString& after);
  void Disconnected();

 private:
  class SecretAgent final : public QDBusVirtualObject {
   public:
    explicit SecretAgent(const NmBusEvents& events) : events_(events) {}
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

   private:
    const NmBusEvents& events_;
  };

  QDBusConnection bus_;
  const NmBusEvents events_;
  SecretAgent agent_;
};

}  // namespace quelin
