#pragma once
// Runs a function later on the thread of a Qt object, through that thread's event queue: the
// hand-over from a worker thread to the window's thread.
//
// Qt guards its event queue with locks that ThreadSanitizer cannot see, so the call's function
// object and whatever the poster wrote before would look, to it, like a race with the receiving
// thread. One lock of our own, held while the call is posted and taken again before it runs,
// orders the two for the checker as Qt's queue already does for the program.

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

namespace quelin {

inline std::mutex& QueuedCallLock() {
  static std::mutex lock;
  return lock;
}

// Queued, never run at once even on `context`'s own thread; dropped if `context` is destroyed
// before its thread gets to it.
template <typename Function>
void PostQueuedCall(QObject* context, Function function) {
  const std::lock_guard posting(QueuedCallLock());
  QMetaObject::invokeMethod(
      context,
      [function = std::move(function)]() mutable {
        { const std::lock_guard receiving(QueuedCallLock()); }
        function();
      },
      Qt::QueuedConnection);
}

}  // namespace quelin
