/*
 * Listens on one D-Bus connection for NetworkManager's VPN state signals, for changes of the owner
 * of its bus name, and for the connection's own Disconnected signal, and passes each to a callback
 * in NmBusEvents. It also serves a secret-agent object at kNmSecretAgentPath and answers its
 * GetSecrets requests through the secrets callback. The agent refers to the watch's own copy of
 * the events. That copy is declared before the agent, so it exists for the agent's whole life. The
 * object is registered in the constructor and unregistered in the destructor.
 */
#include "platform/nm_bus_watch.h"

#include <QDBusObjectPath>

#include "platform/nm_client.h"

namespace quelin {
namespace {

const QString kAgentInterface = QStringLiteral("org.freedesktop.NetworkManager.SecretAgent");

}  // namespace

// Members start in declaration order, so agent_ binds to events_ after the moved-in copy is made;
// binding to the parameter instead would leave a reference to a moved-from temporary.
NmBusWatch::NmBusWatch(QDBusConnection bus, NmBusEvents events)
    : bus_(std::move(bus)), events_(std::move(events)), agent_(events_) {
  // Every path: the first state changes of an activation can arrive before its path is known.
  bus_.connect(QString::fromLatin1(kNmService), QString(),
               QStringLiteral("org.freedesktop.NetworkManager.VPN.Connection"),
               QStringLiteral("VpnStateChanged"), this,
               SLOT(VpnStateChanged(uint, uint, QDBusMessage)));
  // The argument match limits delivery to NameOwnerChanged signals whose first argument is
  // NetworkManager's service name.
  bus_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
               QStringList{QString::fromLatin1(kNmService)}, QString(), this,
               SLOT(NameOwnerChanged(QString, QString, QString)));
  // What the bus library itself says when the connection drops (the bus daemon ended): no
  // NameOwnerChanged comes then.
  bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
               QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
               SLOT(Disconnected()));
  // NetworkManager uses this object only after NmClient::RegisterSecretAgent names it as the
  // agent.
  bus_.registerVirtualObject(QString::fromLatin1(kNmSecretAgentPath), &agent_);
}

NmBusWatch::~NmBusWatch() {
  // The destructor body runs before members are destroyed, so the object leaves the bus while
  // agent_ still exists.
  bus_.unregisterObject(QString::fromLatin1(kNmSecretAgentPath));
}

void NmBusWatch::VpnStateChanged(uint state, uint reason, const QDBusMessage& message) {
  // The subscription covers every path, so the sender's object path is what tells active
  // connections apart.
  events_.vpnState(message.path(), state, reason);
}

void NmBusWatch::NameOwnerChanged(const QString& name, const QString& /*before*/,
                                  const QString& after) {
  // The name is checked again here even though the subscription already matches it.
  if (name == QString::fromLatin1(kNmService))
    events_.ownerChanged(after);
}

void NmBusWatch::Disconnected() {
  // An empty owner makes a dropped bus look like NetworkManager leaving, which is the same for the
  // client.
  events_.ownerChanged(QString());
}

// Describes the four methods for introspection; handleMessage answers any member of this
// interface, whether or not it is listed.
QString NmBusWatch::SecretAgent::introspect(const QString& /*path*/) const {
  return QStringLiteral(
      "<interface name=\"org.freedesktop.NetworkManager.SecretAgent\">"
      "<method name=\"GetSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
      "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"hints\" type=\"as\" direction=\"in\"/>"
      "<arg name=\"flags\" type=\"u\" direction=\"in\"/>"
      "<arg name=\"secrets\" type=\"a{sa{sv}}\" direction=\"out\"/></method>"
      "<method name=\"CancelGetSecrets\"><arg name=\"connection_path\" type=\"o\" "
      "direction=\"in\"/><arg name=\"setting_name\" type=\"s\" direction=\"in\"/></method>"
      "<method name=\"SaveSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
      "<method name=\"DeleteSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" "
      "direction=\"in\"/><arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
      "</interface>");
}

bool NmBusWatch::SecretAgent::handleMessage(const QDBusMessage& message,
                                            const QDBusConnection& connection) {
  // Returns false for messages on any other interface, leaving them unhandled by this object.
  if (message.interface() != kAgentInterface)
    return false;
  if (message.member() == QStringLiteral("GetSecrets")) {
    // Arguments 1 and 2 are connection_path and setting_name in the introspected signature; when
    // an argument is missing, value() yields an empty path or setting.
    const QString path = message.arguments().value(1).value<QDBusObjectPath>().path();
    const QString setting = message.arguments().value(2).toString();
    // Only NetworkManager itself gets them, only for the VPN setting of a connection the client
    // dials: any other program on the bus may call this object too.
    std::optional<NmSettings> secrets;
    // message.service() is the caller's unique bus name, which the callback compares against
    // NetworkManager's; an empty or non-"vpn" setting is refused without asking it.
    if (setting == QStringLiteral("vpn"))
      secrets = events_.secrets(message.service(), path);
    connection.send(
        secrets ? message.createReply(QVariant::fromValue(*secrets))
                : message.createErrorReply(
                      QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets"),
                      QStringLiteral("No secrets for this connection")));
    return true;
  }
  // Nothing is kept, so nothing is saved, deleted or cancelled.
  connection.send(message.createReply());
  return true;
}

}  // namespace quelin
