/*
 * Holds the engine's one global record, wipes it before use, and turns each change of a
 * connection's state word into a call of the single state listener. The state word's store and
 * compare-exchange call TellStateListener only when the stored value differs from the old one. The
 * listener runs under the same mutex that Set and Clear take, so Clear returns only after any
 * running call has finished.
 */
#include "openvpn/engine_options.h"

#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

namespace quelin {

EngineOptions engineOptions;

namespace {

struct StateListener {
  std::mutex mutex;  // held while the listener runs, so Clear waits for a running call
  const void* owner = nullptr;
  std::function<void()> listener;
};

StateListener& TheStateListener() {
  // Never destroyed: a run's monitor may store a state while the program ends.
  static auto* const listener = new StateListener;
  return *listener;
}

void ResetConnection(EngineConnection& connection) {
  std::memset(connection.profileFile, 0, sizeof connection.profileFile);
  std::memset(connection.displayName, 0, sizeof connection.displayName);
  std::memset(connection.profileDir, 0, sizeof connection.profileDir);
  std::memset(connection.userName, 0, sizeof connection.userName);
  std::memset(connection.password, 0, sizeof connection.password);
  std::memset(connection.exitEventName, 0, sizeof connection.exitEventName);
  // Goes through store, so resetting a record whose state was not Disconnected tells the current
  // listener.
  connection.state.store(Disconnected);
  connection.authFailed = 0;
  connection.authFailures = 0;
  connection.restartPending = 0;
  connection.endExplained.store(0);
  connection.loginRefused.store(0);
  connection.exitEvent.store(0);
  connection.process.store(0);
  connection.outputReader = kNoDescriptor;
  connection.inputWriter = kNoDescriptor;
}

}  // namespace

namespace {

// Runs the listener on the thread that changed the state while holding the mutex. A listener that
// called Set or Clear would lock this non-recursive mutex a second time on the same thread.
void TellStateListener() {
  StateListener& listener = TheStateListener();
  const std::lock_guard hold(listener.mutex);
  if (listener.listener)
    listener.listener();
}

}  // namespace

void ConnectionStateWord::store(std::int32_t state) {
  // exchange returns the previous value, so storing Connected over Connected tells no one, while a
  // change from Connecting to Connected does.
  if (value_.exchange(state) != state)
    TellStateListener();
}

bool ConnectionStateWord::compare_exchange_strong(std::int32_t& expected, std::int32_t desired) {
  const std::int32_t held = expected;
  if (!value_.compare_exchange_strong(expected, desired))
    return false;
  // A successful exchange means the word held `held`. A swap to the same value, such as
  // Disconnected for Disconnected, is not a change and tells nothing.
  if (held != desired)
    TellStateListener();
  return true;
}

void SetEngineStateListener(const void* owner, std::function<void()> listener) {
  StateListener& current = TheStateListener();
  const std::lock_guard hold(current.mutex);
  current.owner = owner;
  current.listener = std::move(listener);
}

void ClearEngineStateListener(const void* owner) {
  StateListener& current = TheStateListener();
  const std::lock_guard hold(current.mutex);
  if (current.owner != owner)
    return;
  current.owner = nullptr;
  current.listener = nullptr;
}

void ResetEngineOptions() {
  for (EngineConnection& connection : engineOptions.connections)
    ResetConnection(connection);
  // Everything after the connection records is plain numbers and texts, whose empty value is
  // zero bytes.
  static_assert(std::is_standard_layout_v<EngineOptions>);
  // The connection records hold atomics and are reset field by field above; everything from
  // connectionCount onward is wiped by a single memset.
  constexpr std::size_t settingsOffset = offsetof(EngineOptions, connectionCount);
  std::memset(reinterpret_cast<unsigned char*>(&engineOptions) + settingsOffset, 0,
              sizeof(EngineOptions) - settingsOffset);
}

}  // namespace quelin
