/*
 * Turns a dial-up phonebook entry into the nested settings map NetworkManager exchanges over
 * D-Bus, and reads back the few fields the client needs from settings NetworkManager returns.
 * Replies arrive as QDBusArgument values: NmSettingsFromReply demarshals them and also unpacks
 * vpn.data, so the accessors read it as a plain string map. MakeNmEntrySettings builds a whole
 * connection from the entry, carrying over only the UUID and user name of an existing one, and
 * WithNmUserName rewrites the user name on that same set of keys. The secret flags mark password
 * and pre-shared key as agent-owned, so NmVpnSecrets supplies both at activation.
 */
#include "platform/nm_connection_settings.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QStringList>
#include <QUuid>

namespace quelin {
namespace {

const QString kConnection = QStringLiteral("connection");
const QString kVpn = QStringLiteral("vpn");
const QString kIpv4 = QStringLiteral("ipv4");
const QString kIpv6 = QStringLiteral("ipv6");
const QString kData = QStringLiteral("data");
const QString kUser = QStringLiteral("user");
const QString kYes = QStringLiteral("yes");
// NM_SETTING_SECRET_FLAG_AGENT_OWNED: an agent keeps the secret; NetworkManager stores none.
const QString kAgentOwned = QStringLiteral("1");

// A nested a{ss} read from D-Bus stays an unparsed QDBusArgument inside the QVariant, so it is
// demarshalled here; a value already holding a NmStringMap (as built locally) is taken as it is,
// and anything else gives an empty map.
NmStringMap StringMapOf(const QVariant& value) {
  if (value.canConvert<QDBusArgument>())
    return qdbus_cast<NmStringMap>(value.value<QDBusArgument>());
  return value.value<NmStringMap>();
}

QString Text(std::u16string_view text) {
  // The view is not null-terminated, so its length is passed explicitly.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The plugin's data keys for the entry's login and encryption rules. Both plugins hand them to
// pppd; only MS-CHAPv2 is left when the entry requires it, as Windows then offers nothing else.
NmStringMap VpnData(const RasEntry& entry, const NmVpnPlugin& plugin, const QString& userName) {
  NmStringMap data;
  // The entry's phone-number field is what becomes the plugin's gateway.
  data.insert(QStringLiteral("gateway"),
              Text(RasTextView<kRasMaxPhoneNumber>(entry.szLocalPhoneNumber)));
  // An empty user name is left out rather than written as an empty value.
  if (!userName.isEmpty())
    data.insert(kUser, userName);
  data.insert(QStringLiteral("password-flags"), kAgentOwned);
  // Refusals build up with the options: kRaseoRequireEncryptedPw alone refuses PAP only;
  // kRaseoRequireMsEncryptedPw refuses PAP and CHAP; kRaseoRequireMsChap2 refuses PAP, CHAP, EAP
  // and MSCHAP, whatever else is set.
  const bool onlyMsChap2 = (entry.dwfOptions & kRaseoRequireMsChap2) != 0;
  if (onlyMsChap2 || (entry.dwfOptions & (kRaseoRequireEncryptedPw | kRaseoRequireMsEncryptedPw)))
    data.insert(QStringLiteral("refuse-pap"), kYes);
  if (onlyMsChap2 || (entry.dwfOptions & kRaseoRequireMsEncryptedPw))
    data.insert(QStringLiteral("refuse-chap"), kYes);
  if (onlyMsChap2) {
    data.insert(QStringLiteral("refuse-eap"), kYes);
    data.insert(QStringLiteral("refuse-mschap"), kYes);
  }
  // Any service type other than PPTP's takes the IPsec branch.
  if (plugin.serviceType == kNmPptpService) {
    // PPTP's data encryption is MPPE; the strongest kind when the entry asks for the maximum.
    if (entry.dwfOptions & kRaseoRequireDataEncryption) {
      data.insert(QStringLiteral("require-mppe"), kYes);
      // Other encryption types leave the key strength to require-mppe alone.
      if (entry.dwEncryptionType == kEtRequireMax)
        data.insert(QStringLiteral("require-mppe-128"), kYes);
    }
  } else if (entry.dwfOptions2 & kRaseo2UsePreSharedKey) {
    // L2TP's encryption is IPsec, with the entry's pre-shared key.
    data.insert(QStringLiteral("ipsec-enabled"), kYes);
    // Only the flag is written, never the key itself; NmVpnSecrets hands it over at activation.
    data.insert(QStringLiteral("ipsec-psk-flags"), kAgentOwned);
  }
  return data;
}

}  // namespace

// QtDBus needs both map types registered before qdbus_cast or a D-Bus call can marshal them, so
// this runs before the first exchange.
void RegisterNmDBusTypes() {
  qDBusRegisterMetaType<NmStringMap>();
  qDBusRegisterMetaType<NmSettings>();
}

NmSettings NmSettingsFromReply(const QVariant& value) {
  if (!value.canConvert<QDBusArgument>())
    return {};
  const QDBusArgument argument = value.value<QDBusArgument>();
  // Checking the signature first keeps qdbus_cast from reading a reply of another shape into these
  // maps.
  if (argument.currentSignature() != QStringLiteral("a{sa{sv}}"))
    return {};
  NmSettings settings = qdbus_cast<NmSettings>(argument);
  if (settings.contains(kVpn))
    settings[kVpn].insert(kData, QVariant::fromValue(StringMapOf(settings[kVpn].value(kData))));
  return settings;
}

QString NmConnectionId(const NmSettings& settings) {
  // A missing group or key gives an invalid QVariant, whose string is empty; the same holds for
  // NmServiceType.
  return settings.value(kConnection).value(QStringLiteral("id")).toString();
}

QString NmServiceType(const NmSettings& settings) {
  return settings.value(kVpn).value(QStringLiteral("service-type")).toString();
}

NmStringMap NmVpnData(const NmSettings& settings) {
  return StringMapOf(settings.value(kVpn).value(kData));
}

bool NmOwnedBy(const NmSettings& settings, const QString& user) {
  // NetworkManager writes each as "user:NAME:" (an empty reserved field at the end).
  const QString entry = QStringLiteral("user:") + user;
  for (const QString& permission :
       settings.value(kConnection).value(QStringLiteral("permissions")).toStringList()) {
    // Both spellings match: for user "x", "user:x" and "user:x:" do, "user:xy:" does not.
    if (permission == entry || permission == entry + QLatin1Char(':'))
      return true;
  }
  return false;
}

NmSettings MakeNmEntrySettings(const NmSettings& existing, std::u16string_view entryName,
                               const RasEntry& entry, const NmVpnPlugin& plugin,
                               const QString& owner) {
  // Keeping the UUID makes an edited entry update the same NetworkManager connection; only a
  // connection without one gets a new random UUID.
  QString uuid = existing.value(kConnection).value(QStringLiteral("uuid")).toString();
  if (uuid.isEmpty())
    uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  NmSettings settings;
  QVariantMap& connection = settings[kConnection];
  connection.insert(QStringLiteral("id"), Text(entryName));
  connection.insert(QStringLiteral("uuid"), uuid);
  connection.insert(QStringLiteral("type"), kVpn);
  // Dialled by the client only, never brought up by NetworkManager on its own.
  connection.insert(QStringLiteral("autoconnect"), false);
  // A single permission restricts the connection to the owner; it is written without the trailing
  // colon, which NmOwnedBy accepts either way.
  connection.insert(QStringLiteral("permissions"), QStringList{QStringLiteral("user:") + owner});
  QVariantMap& vpn = settings[kVpn];
  vpn.insert(QStringLiteral("service-type"), QString::fromStdString(plugin.serviceType));
  // The entry carries no user name, so the one already in the existing vpn.data is carried over;
  // WithNmUserName changes it later.
  vpn.insert(kData, QVariant::fromValue(VpnData(entry, plugin, NmVpnData(existing).value(kUser))));
  QVariantMap& ipv4 = settings[kIpv4];
  ipv4.insert(QStringLiteral("method"), QStringLiteral("auto"));
  // True unless the entry routes through the remote default gateway, so by default the tunnel does
  // not become the default route.
  ipv4.insert(QStringLiteral("never-default"),
              (entry.dwfOptions & kRaseoRemoteDefaultGateway) == 0);
  // The entry carries IPv4 only.
  settings[kIpv6].insert(QStringLiteral("method"), QStringLiteral("ignore"));
  return settings;
}

NmSettings WithNmUserName(const NmSettings& settings, std::u16string_view userName) {
  NmSettings written;
  // Copies only the listed keys that exist, so a missing key is not added as an empty value.
  const auto keep = [&](const QString& group, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      const QString name = QString::fromLatin1(key);
      if (settings.value(group).contains(name))
        written[group].insert(name, settings.value(group).value(name));
    }
  };
  // These are exactly the keys MakeNmEntrySettings writes; anything else NetworkManager returned
  // is dropped, so a key added there must be added here too.
  keep(kConnection, {"id", "uuid", "type", "autoconnect", "permissions"});
  keep(kVpn, {"service-type"});
  keep(kIpv4, {"method", "never-default"});
  keep(kIpv6, {"method"});
  NmStringMap data = NmVpnData(settings);
  // An empty name removes the key rather than storing an empty user.
  if (userName.empty())
    data.remove(kUser);
  else
    data.insert(kUser, Text(userName));
  // vpn.data is always written, even when it ends up empty.
  written[kVpn].insert(kData, QVariant::fromValue(data));
  return written;
}

NmSettings NmVpnSecrets(const QString& password, const QString& presharedKey) {
  NmStringMap secrets;
  secrets.insert(QStringLiteral("password"), password);
  // The key is sent only when given, i.e. for an IPsec connection; the password is always sent,
  // even empty.
  if (!presharedKey.isEmpty())
    secrets.insert(QStringLiteral("ipsec-psk"), presharedKey);
  NmSettings reply;
  reply[kVpn].insert(QStringLiteral("secrets"), QVariant::fromValue(secrets));
  return reply;
}

}  // namespace quelin
