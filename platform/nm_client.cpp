/*
 * Wraps the NetworkManager D-Bus calls that the dial-up service needs: finding, reading, adding
 * and updating saved connections, activating and deactivating them, listing active connections and
 * reading an IPv4 address, registering the secret agent, and asking the bus who owns
 * NetworkManager's name. Every call goes through Call, which blocks for at most the configured
 * time. Each failed reply goes through Failed, which passes NetworkManager's error to the notice
 * and maps its D-Bus error name to a dial-up error code, falling back to a default chosen per
 * call. Property reads use the standard Properties interface through Property, which reports its
 * outcome in an out parameter.
 */
#include "platform/nm_client.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "platform/nm_dial_progress.h"

namespace quelin {
namespace {

const QString kService = QString::fromLatin1(kNmService);
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kSettingsConnection =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kIp4Config = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Every call made here is addressed to NetworkManager's well-known name, not to a unique name.
QDBusMessage MethodCall(const QString& path, const QString& interface, const QString& method) {
  return QDBusMessage::createMethodCall(kService, path, interface, method);
}

// An array of object paths may arrive still marshalled as a QDBusArgument, for example inside a
// property variant, or already converted; both forms are handled.
QList<QDBusObjectPath> PathsOf(const QVariant& value) {
  if (value.canConvert<QDBusArgument>())
    return qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
  return value.value<QList<QDBusObjectPath>>();
}

}  // namespace

NmClient::NmClient(QDBusConnection bus, std::chrono::milliseconds timeout, Notice notice)
    : bus_(std::move(bus)),
      timeoutMs_(static_cast<int>(timeout.count())),
      notice_(std::move(notice)) {
  // Registered before any call marshals or demarshals NmSettings.
  RegisterNmDBusTypes();
}

QDBusMessage NmClient::Call(const QDBusMessage& message) {
  // QDBus::Block waits without running an event loop, so no signal or agent request is handled on
  // this thread during the wait; running out of time comes back as an error reply.
  return bus_.call(message, QDBus::Block, timeoutMs_);
}

std::uint32_t NmClient::Failed(const QDBusMessage& reply, std::uint32_t otherwise) {
  const QString name = reply.errorName();
  if (notice_) {
    notice_("NetworkManager: " + reply.errorName().toStdString() + ": " +
            reply.errorMessage().toStdString());
  }
  // Errors meaning NetworkManager is absent, unreachable or too slow all map to not running; a
  // Timeout after timeoutMs_ therefore reads as the service being down.
  if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
      name == QStringLiteral("org.freedesktop.DBus.Error.NoServer")) {
    return kRasServiceNotRunning;
  }
  // Matching the suffix covers the same error under each NetworkManager interface (its Settings
  // and Manager error domains alike) without listing each one.
  if (name.endsWith(QStringLiteral(".PermissionDenied")) ||
      name == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")) {
    return kErrorAccessDenied;
  }
  if (name.endsWith(QStringLiteral(".InvalidConnection")) ||
      name.endsWith(QStringLiteral(".InvalidProperty")) ||
      name.endsWith(QStringLiteral(".InvalidSetting")) ||
      name == QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) {
    return kErrorInvalidParameter;
  }
  if (name.endsWith(QStringLiteral(".UnknownConnection")))
    return kRasCannotFindEntry;
  if (name.endsWith(QStringLiteral(".ConnectionNotActive")))
    return kErrorInvalidHandle;
  // The caller's default for errors not named above, for example kRasVpnFailed from Activate.
  return otherwise;
}

// result is set on every path; a failed read returns an invalid QVariant with the code from
// Failed, whose default here is kErrorInvalidHandle.
QVariant NmClient::Property(const QString& path, const QString& interface, const QString& name,
                            std::uint32_t& result) {
  QDBusMessage get = MethodCall(path, kProperties, QStringLiteral("Get"));
  get << interface << name;
  const QDBusMessage reply = Call(get);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    result = Failed(reply, kErrorInvalidHandle);
    return {};
  }
  result = kRasSuccess;
  // Get answers with a single variant, which is unwrapped here.
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

std::uint32_t NmClient::GetSettings(const QString& path, NmSettings& settings) {
  const QDBusMessage reply =
      Call(MethodCall(path, kSettingsConnection, QStringLiteral("GetSettings")));
  if (reply.type() != QDBusMessage::ReplyMessage)
    return Failed(reply, kRasCannotFindEntry);
  settings = NmSettingsFromReply(reply.arguments().value(0));
  return kRasSuccess;
}

std::uint32_t NmClient::FindOwnConnection(const QString& id, const QString& owner,
                                          std::optional<Connection>& found) {
  // Cleared first, so a miss or a failed listing leaves `found` empty.
  found.reset();
  const QDBusMessage reply =
      Call(MethodCall(kSettingsPath, kSettings, QStringLiteral("ListConnections")));
  if (reply.type() != QDBusMessage::ReplyMessage)
    return Failed(reply, kErrorInvalidParameter);
  for (const QDBusObjectPath& path : PathsOf(reply.arguments().value(0))) {
    NmSettings settings;
    // A connection removed since the list was made is simply not the one.
    if (GetSettings(path.path(), settings) != kRasSuccess)
      continue;
    // The first connection with a matching id, a non-empty service type and the given owner wins;
    // later matches are never looked at.
    if (NmConnectionId(settings) == id && !NmServiceType(settings).isEmpty() &&
        NmOwnedBy(settings, owner)) {
      found = Connection{path.path(), std::move(settings)};
      return kRasSuccess;
    }
  }
  // No match is still success; the caller tells the two apart by `found`.
  return kRasSuccess;
}

std::uint32_t NmClient::AddConnection(const NmSettings& settings) {
  QDBusMessage add = MethodCall(kSettingsPath, kSettings, QStringLiteral("AddConnection"));
  add << QVariant::fromValue(settings);
  const QDBusMessage reply = Call(add);
  return reply.type() == QDBusMessage::ReplyMessage ? kRasSuccess
                                                    : Failed(reply, kErrorInvalidParameter);
}

std::uint32_t NmClient::UpdateConnection(const QString& path, const NmSettings& settings) {
  QDBusMessage update = MethodCall(path, kSettingsConnection, QStringLiteral("Update"));
  update << QVariant::fromValue(settings);
  const QDBusMessage reply = Call(update);
  return reply.type() == QDBusMessage::ReplyMessage ? kRasSuccess
                                                    : Failed(reply, kErrorInvalidParameter);
}

std::uint32_t NmClient::Activate(const QString& connectionPath, QString& activePath) {
  QDBusMessage activate = MethodCall(kManagerPath, kManager, QStringLiteral("ActivateConnection"));
  // "/" stands for no device and no specific object, leaving the choice to NetworkManager.
  const QDBusObjectPath none(QStringLiteral("/"));
  activate << QVariant::fromValue(QDBusObjectPath(connectionPath)) << QVariant::fromValue(none)
           << QVariant::fromValue(none);
  const QDBusMessage reply = Call(activate);
  if (reply.type() != QDBusMessage::ReplyMessage)
    return Failed(reply, kRasVpnFailed);
  // This active-connection path is the one that NmBusWatch's VpnStateChanged later reports changes
  // for.
  activePath = reply.arguments().value(0).value<QDBusObjectPath>().path();
  return kRasSuccess;
}

std::uint32_t NmClient::Deactivate(const QString& activePath) {
  QDBusMessage deactivate =
      MethodCall(kManagerPath, kManager, QStringLiteral("DeactivateConnection"));
  deactivate << QVariant::fromValue(QDBusObjectPath(activePath));
  const QDBusMessage reply = Call(deactivate);
  return reply.type() == QDBusMessage::ReplyMessage ? kRasSuccess
                                                    : Failed(reply, kErrorInvalidHandle);
}

std::uint32_t NmClient::ActiveConnections(std::vector<Active>& active) {
  active.clear();
  // Asking the bus first turns a stopped NetworkManager into an empty list with success instead of
  // an error, at the cost of one more round trip.
  if (Owner().isEmpty())
    return kRasSuccess;
  std::uint32_t result = kRasSuccess;
  const QVariant paths =
      Property(kManagerPath, kManager, QStringLiteral("ActiveConnections"), result);
  if (result != kRasSuccess)
    return result;
  // One GetAll per active connection; each blocks up to the timeout.
  for (const QDBusObjectPath& path : PathsOf(paths)) {
    QDBusMessage getAll = MethodCall(path.path(), kProperties, QStringLiteral("GetAll"));
    getAll << kActive;
    const QDBusMessage reply = Call(getAll);
    // One that went away since the list was made is not active any more.
    if (reply.type() != QDBusMessage::ReplyMessage)
      continue;
    // Keys missing from the dictionary give an empty string, 0 or false in the entry.
    const QVariantMap properties =
        qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
    active.push_back(
        {path.path(), properties.value(QStringLiteral("Id")).toString(),
         properties.value(QStringLiteral("Connection")).value<QDBusObjectPath>().path(),
         properties.value(QStringLiteral("State")).toUInt(),
         properties.value(QStringLiteral("Vpn")).toBool()});
  }
  return kRasSuccess;
}

std::uint32_t NmClient::Ipv4Address(const QString& activePath, QString& address) {
  address.clear();
  std::uint32_t result = kRasSuccess;
  // The conversion runs before result is checked; on failure the empty path it gives is never
  // used.
  const QString config = Property(activePath, kActive, QStringLiteral("Ip4Config"), result)
                             .value<QDBusObjectPath>()
                             .path();
  if (result != kRasSuccess)
    return result;
  // NetworkManager reports "/" when the connection has no IPv4 configuration yet, so "/" is
  // treated the same as empty.
  if (config.isEmpty() || config == QStringLiteral("/"))
    return kRasProtocolNotConfigured;
  const QVariant data = Property(config, kIp4Config, QStringLiteral("AddressData"), result);
  // A failed read of the address data is reported as not configured rather than with its own code,
  // though Failed has already logged it.
  if (result != kRasSuccess)
    return kRasProtocolNotConfigured;
  // AddressData is a list of dictionaries, one per address; only the first entry's "address" key
  // is read.
  const QList<QVariantMap> addresses = qdbus_cast<QList<QVariantMap>>(data.value<QDBusArgument>());
  if (addresses.isEmpty())
    return kRasProtocolNotConfigured;
  address = addresses.front().value(QStringLiteral("address")).toString();
  return address.isEmpty() ? kRasProtocolNotConfigured : kRasSuccess;
}

std::uint32_t NmClient::RegisterSecretAgent() {
  QDBusMessage registration = MethodCall(
      QStringLiteral("/org/freedesktop/NetworkManager/AgentManager"),
      QStringLiteral("org.freedesktop.NetworkManager.AgentManager"), QStringLiteral("Register"));
  // The identifier NetworkManager knows this agent by; a failed registration defaults to access
  // denied.
  registration << QStringLiteral("org.quelin.client");
  const QDBusMessage reply = Call(registration);
  return reply.type() == QDBusMessage::ReplyMessage ? kRasSuccess
                                                    : Failed(reply, kErrorAccessDenied);
}

QString NmClient::Owner() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  // The bus daemon answers this, not NetworkManager; any error, including the name having no
  // owner, returns an empty string without going through Failed, so nothing is logged.
  get << kService;
  const QDBusMessage reply = Call(get);
  return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                    : QString();
}

}  // namespace quelin
