#pragma once
// The NetworkManager connection that stands for a phonebook entry of the dial-up service: a VPN
// connection of the entry's name, owned by the desktop user (connection.permissions), for the
// plugin of the entry's device, with the gateway, the login rules and, for L2TP, IPsec with the
// pre-shared key from the entry. Secrets are never part of it: their flags say that an agent
// (the client) owns them, so NetworkManager writes none to disk and asks the client at each
// activation.

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <string_view>

#include "platform/nm_vpn_plugins.h"
#include "platform/ras.h"

namespace quelin {

// Connection settings as NetworkManager passes them (a{sa{sv}}), and the string maps inside
// (a{ss}: vpn.data, vpn.secrets).
using NmSettings = QMap<QString, QVariantMap>;
using NmStringMap = QMap<QString, QString>;

// Makes both known to QtDBus; safe to call more than once.
void RegisterNmDBusTypes();

// Settings from a reply, with vpn.data in plain form; empty when the value is not a{sa{sv}}.
NmSettings NmSettingsFromReply(const QVariant& value);

QString NmConnectionId(const NmSettings& settings);
QString NmServiceType(const NmSettings& settings);
NmStringMap NmVpnData(const NmSettings& settings);
// Whether `user` is among the users the connection is restricted to.
bool NmOwnedBy(const NmSettings& settings, const QString& user);

// The connection for `entry`, named `entryName`, for `plugin`, owned by `owner`. From `existing`
// (empty for a new connection) it keeps the UUID and the user name; everything else is replaced,
// as the entry replaces the one before.
NmSettings MakeNmEntrySettings(const NmSettings& existing, std::u16string_view entryName,
                               const RasEntry& entry, const NmVpnPlugin& plugin,
                               const QString& owner);

// `settings` reduced to what MakeNmEntrySettings writes, with the VPN user name set.
NmSettings WithNmUserName(const NmSettings& settings, std::u16string_view userName);

// The secrets answered for an activation: the password and, when the connection uses IPsec, its
// pre-shared key, in the form a secret agent returns them.
NmSettings NmVpnSecrets(const QString& password, const QString& presharedKey);

}  // namespace quelin
