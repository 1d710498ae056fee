#include "openvpn/engine_options.h"

#include <cstddef>
#include <type_traits>

namespace quelin {

EngineOptions engineOptions;

namespace {

void ResetConnection(EngineConnection& connection) {
  std::memset(connection.profileFile, 0, sizeof connection.profileFile);
  std::memset(connection.displayName, 0, sizeof connection.displayName);
  std::memset(connection.profileDir, 0, sizeof connection.profileDir);
  std::memset(connection.userName, 0, sizeof connection.userName);
  std::memset(connection.password, 0, sizeof connection.password);
  std::memset(connection.exitEventName, 0, sizeof connection.exitEventName);
  connection.state.store(Disconnected);
  connection.authFailed = 0;
  connection.authFailures = 0;
  connection.restartPending = 0;
  connection.exitEvent.store(0);
  connection.process.store(0);
  connection.outputReader = kNoDescriptor;
  connection.inputWriter = kNoDescriptor;
}

}  // namespace

void ResetEngineOptions() {
  for (EngineConnection& connection : engineOptions.connections)
    ResetConnection(connection);
  // Everything after the connection records is plain numbers and texts, whose empty value is
  // zero bytes.
  static_assert(std::is_standard_layout_v<EngineOptions>);
  constexpr std::size_t settingsOffset = offsetof(EngineOptions, connectionCount);
  std::memset(reinterpret_cast<unsigned char*>(&engineOptions) + settingsOffset, 0,
              sizeof(EngineOptions) - settingsOffset);
}

}  // namespace quelin
