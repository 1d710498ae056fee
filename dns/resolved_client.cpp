/*
 * Hands a tunnel's name servers and domains for one link to systemd-resolved through its Manager's
 * D-Bus methods. Apply turns the plan into the (iay) and (sb) lists and sends SetLinkDNS,
 * SetLinkDomains and SetLinkDefaultRoute in that order. It stops at the first error and reverts
 * the link with RevertLink. The two structs get marshalling operators, and the constructor
 * registers them once per process before any call can send them. Runs asks the bus whether the
 * service is registered.
 */
#include "dns/resolved_client.h"

#include <arpa/inet.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>

namespace quelin {

namespace {

// One name server, D-Bus type (iay): the address family and the address's bytes.
struct ResolvedServer {
  qint32 family = 0;
  QByteArray address;
};

// One domain, D-Bus type (sb): the name and whether it only routes lookups (not a search domain).
struct ResolvedDomain {
  QString name;
  bool routingOnly = false;
};

}  // namespace

}  // namespace quelin

// Qt needs these at global scope, hence the namespace is closed around them.
Q_DECLARE_METATYPE(quelin::ResolvedServer)
Q_DECLARE_METATYPE(quelin::ResolvedDomain)

namespace quelin {

namespace {

// The field order must match the D-Bus signature: the family, then the bytes.
QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedServer& server) {
  argument.beginStructure();
  argument << server.family << server.address;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedServer& server) {
  argument.beginStructure();
  argument >> server.family >> server.address;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedDomain& domain) {
  argument.beginStructure();
  argument << domain.name << domain.routingOnly;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedDomain& domain) {
  argument.beginStructure();
  argument >> domain.name >> domain.routingOnly;
  argument.endStructure();
  return argument;
}

const QString kService = QStringLiteral("org.freedesktop.resolve1");
const QString kPath = QStringLiteral("/org/freedesktop/resolve1");
const QString kManager = QStringLiteral("org.freedesktop.resolve1.Manager");
// Each call blocks for at most ten seconds.
constexpr int kCallTimeoutMs = 10000;

ResolvedServer ServerBytes(const std::string& text) {
  ResolvedServer server;
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    server.family = AF_INET;
    server.address = QByteArray(reinterpret_cast<const char*>(bytes), sizeof(in_addr));
  } else if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    server.family = AF_INET6;
    server.address = QByteArray(reinterpret_cast<const char*>(bytes), sizeof(in6_addr));
  }
  return server;
}

void RegisterTypes() {
  // A function-local static is initialised once, even with threads, so the registration runs once
  // per process.
  static const bool registered = [] {
    qDBusRegisterMetaType<ResolvedServer>();
    qDBusRegisterMetaType<QList<ResolvedServer>>();
    qDBusRegisterMetaType<ResolvedDomain>();
    qDBusRegisterMetaType<QList<ResolvedDomain>>();
    return true;
  }();
  (void)registered;
}

}  // namespace

ResolvedClient::ResolvedClient(QDBusConnection bus) : bus_(std::move(bus)) {
  RegisterTypes();
}

// An unconnected bus, a missing bus interface or an invalid reply all count as not running.
bool ResolvedClient::Runs() const {
  if (!bus_.isConnected() || !bus_.interface())
    return false;
  const QDBusReply<bool> registered = bus_.interface()->isServiceRegistered(kService);
  return registered.isValid() && registered.value();
}

bool ResolvedClient::Call(const QString& method, const QVariantList& arguments,
                          std::string& error) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
  call.setArguments(arguments);
  // Any reply that is not an error counts as success. On error, the message reads "SetLinkDNS:
  // <text>".
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ErrorMessage)
    return true;
  error = method.toStdString() + ": " + reply.errorMessage().toStdString();
  return false;
}

bool ResolvedClient::Apply(int linkIndex, const TunnelDnsPlan& plan, std::string& error) {
  QList<ResolvedServer> servers;
  for (const std::string& server : plan.servers)
    servers.push_back(ServerBytes(server));
  QList<ResolvedDomain> domains;
  for (const std::string& domain : plan.domains)
    domains.push_back({QString::fromStdString(domain), false});
  // The routing-only domain "~." makes systemd-resolved send lookups that no more specific domain
  // claims to this link.
  if (plan.takesDefaultRoute)
    domains.push_back({QStringLiteral("~."), true});
  const QVariant link = QVariant::fromValue(qint32(linkIndex));
  // The && stops at the first failed call, so error holds that call's message.
  const bool applied =
      Call(QStringLiteral("SetLinkDNS"), {link, QVariant::fromValue(servers)}, error) &&
      Call(QStringLiteral("SetLinkDomains"), {link, QVariant::fromValue(domains)}, error) &&
      Call(QStringLiteral("SetLinkDefaultRoute"), {link, QVariant(plan.takesDefaultRoute)}, error);
  // Revert's own error is ignored, so the first error is the one reported.
  if (!applied)
    Revert(linkIndex);
  return applied;
}

void ResolvedClient::Revert(int linkIndex) {
  std::string ignored;
  Call(QStringLiteral("RevertLink"), {QVariant::fromValue(qint32(linkIndex))}, ignored);
}

}  // namespace quelin
