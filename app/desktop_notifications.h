#pragma once
// Balloons for desktops without a notification area: shown as freedesktop desktop notifications
// (org.freedesktop.Notifications on the session bus). The bus is reached at the first
// notification, not at start: connecting waits for the bus's answer, and where there is no session
// bus under X11, D-Bus tries to start one. Calls never wait for the service; without a session bus
// or a notification service nothing is shown and nothing fails.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace quelin {

class DesktopNotifications {
 public:
  // Shows the text under the title, in place of the previous notification of this object.
  void Show(const QString& title, const QString& text);
  // Takes the last notification away, as a balloon goes with its tray icon.
  void Withdraw();

 private:
  QDBusConnection& Bus();

  std::optional<QDBusConnection> bus_;  // from the first notification on
  QObject pendingReplies_;  // owns the watchers of unanswered calls; they go with this object
  void Close(uint id);

  uint lastId_ = 0;         // what the service named the last one; 0 before the first answer
  bool shown_ = false;      // a notification of ours may be on screen
  bool withdrawn_ = false;  // taken away before the service named it
};

}  // namespace quelin
