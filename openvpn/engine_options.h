#pragma once
// The engine's records: one global settings record with 50 connection records, in fixed-size
// 8-bit text buffers. The engine is procedural: free functions take a connection index into
// engineOptions.connections.
//
// Linux stand-ins for the Windows handles: file descriptors (kNoDescriptor when none) and process
// ids (0 when none). openvpn has no exit event here; the stop sends SIGTERM to the pid held in
// exitEvent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace quelin {

inline constexpr int kMaxConnections = 50;
inline constexpr int kNoDescriptor = -1;

// Values of EngineConnection::state; no other value is ever stored.
enum ConnectionState : std::int32_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Reconnecting = 3,
  Disconnecting = 4,
};

// A connection's state word: atomic, and a store that changes it tells the engine's state
// listener on the storing thread, so that the window can hear of the change as it happens.
class ConnectionStateWord {
 public:
  ConnectionStateWord() = default;
  ConnectionStateWord(const ConnectionStateWord&) = delete;
  ConnectionStateWord& operator=(const ConnectionStateWord&) = delete;

  std::int32_t load() const { return value_.load(); }
  operator std::int32_t() const { return load(); }
  void store(std::int32_t state);
  // As std::atomic's: stores `desired` only while the word holds `expected` (else `expected`
  // gets what it holds); true when it stored.
  bool compare_exchange_strong(std::int32_t& expected, std::int32_t desired);
  ConnectionStateWord& operator=(std::int32_t state) {
    store(state);
    return *this;
  }

 private:
  std::atomic<std::int32_t> value_{Disconnected};
};

// The one state listener: runs after each change of any connection's state, on the thread that
// made it (a run's monitor, or the user-interface thread), so it must only hand the news on
// (a queued call to another thread). Set replaces the listener; Clear removes it only when
// `owner` set it, and returns once no call of it is running any more.
void SetEngineStateListener(const void* owner, std::function<void()> listener);
void ClearEngineStateListener(const void* owner);

struct EngineConnection {
  char profileFile[260];  // profile file name, relative to profileDir
  char displayName[260];  // names the pre-connect and disconnect scripts; argument of messages
  char profileDir[260];   // working folder of openvpn and of the scripts
  char userName[50];
  char password[50];
  char exitEventName[50];
  // Written by the monitor thread, read and written by the user-interface thread.
  ConnectionStateWord state;
  std::int32_t authFailed;
  std::int32_t authFailures;
  std::int32_t restartPending;
  // 1 when the engine has told the user, with a message of its own, why the current run ended
  // before the tunnel was up (a failed start, openvpn's fatal error...): the window then adds no
  // message of its own. Cleared by each start.
  std::atomic<std::int32_t> endExplained;
  // 1 when the current run ended before the tunnel was up because openvpn refused the user name
  // or password (or did not take them): the one end the window blames on the credentials. Set
  // before the state falls to Disconnected; cleared by each start.
  std::atomic<std::int32_t> loginRefused;
  // The stop signals this pid; 0 while no openvpn runs for this record. Atomic because the stop
  // (user-interface thread) reads it while the monitor clears it at the end of a run.
  std::atomic<std::int32_t> exitEvent;
  std::atomic<std::int32_t> process;  // pid of the running openvpn, 0 when none
  int outputReader;                   // read end of openvpn's combined output
  int inputWriter;                    // write end of openvpn's input
};

struct EngineOptions {
  EngineConnection connections[kMaxConnections];
  std::int32_t connectionCount;
  std::int32_t oldVersion;
  char connectedText[100];
  std::int32_t passphraseAttempts;
  std::int32_t connectScriptTimeout;
  std::int32_t disconnectScriptTimeout;
  std::int32_t preconnectScriptTimeout;
  char exePath[260];
  char configDir[260];
  char configExt[16];
  char logDir[260];
  char priority[64];
  char logAppend[2];
  char logViewer[260];
  char editor[260];
  char allowEdit[2];
  char allowService[2];
  char allowPassword[2];
  char allowProxy[2];
  char silentConnection[2];
  char serviceOnly[2];
  char showBalloon[2];
  char showScriptWindow[2];
  char passphraseAttemptsText[2];
  char disconnectOnSuspend[2];
  char connectScriptTimeoutText[4];
  char disconnectScriptTimeoutText[4];
  char preconnectScriptTimeoutText[4];
};

// The one global record. Reset and filled on the user-interface thread before any engine thread
// exists; afterwards the settings are read-only except passphraseAttempts (set by Connect).
extern EngineOptions engineOptions;

// Every text empty, every number 0, every descriptor kNoDescriptor, every pid 0, every state
// Disconnected. Wipes running records too: call once, before any run.
void ResetEngineOptions();

// Copies text into a fixed field of fieldSize bytes, cut to fit and always zero-terminated.
inline void CopyToField(char* field, std::size_t fieldSize, std::string_view text) {
  const std::size_t length = text.size() < fieldSize ? text.size() : fieldSize - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

template <std::size_t N>
void CopyToField(char (&field)[N], std::string_view text) {
  CopyToField(field, N, text);
}

}  // namespace quelin
