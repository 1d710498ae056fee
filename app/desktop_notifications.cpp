/*
 * Sends freedesktop notifications over the session bus and never waits for a reply. Show asks the
 * service to replace notification lastId_, and a watcher owned by pendingReplies_ records the id
 * the service answers with. Withdraw closes that id; if the answer has not come yet, withdrawn_
 * makes the reply handler close it.
 */
#include "app/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace quelin {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// How long a notification stays, as a tray balloon does.
constexpr int kShownMilliseconds = 10'000;

}  // namespace

QDBusConnection& DesktopNotifications::Bus() {
  if (!bus_)
    bus_ = QDBusConnection::sessionBus();
  return *bus_;
}

void DesktopNotifications::Show(const QString& title, const QString& text) {
  if (!Bus().isConnected())
    return;
  QDBusMessage notify =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  shown_ = true;
  withdrawn_ = false;
  // Notify's arguments in order: application name, id to replace (0 asks for a new one), icon,
  // summary, body, actions, hints, timeout.
  notify << QGuiApplication::applicationDisplayName() << lastId_ << QStringLiteral("network-vpn")
         << title << text << QStringList{} << QVariantMap{} << kShownMilliseconds;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(notify), &pendingReplies_);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &pendingReplies_, [this, watcher] {
    const QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isError()) {
      lastId_ = reply.value();
      // A Withdraw made before this reply had no id to close; the reply now supplies it.
      if (withdrawn_)
        Close(lastId_);
    }
    watcher->deleteLater();
  });
}

void DesktopNotifications::Withdraw() {
  if (!shown_)
    return;
  shown_ = false;
  withdrawn_ = true;
  if (lastId_ != 0)
    Close(lastId_);
}

void DesktopNotifications::Close(uint id) {
  QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                      QStringLiteral("CloseNotification"));
  close << id;
  Bus().asyncCall(close);
}

}  // namespace quelin
