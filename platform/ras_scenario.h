#pragma once
// A scenario for the simulated dial-up service: its devices, the connections already up, forced
// errors per operation, and how a dial, a drop and a hang-up go. The text format is described in
// docs/ras-scenario.md; this is the parsed record.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ras.h"

namespace quelin {

// The service's operations, by the names a scenario uses for them (RasEnumDevicesW is
// "EnumDevices" and so on).
enum class RasOperation {
  EnumDevices,
  SetEntryProperties,
  SetCredentials,
  SetEntryDialParams,
  Dial,
  GetErrorString,
  HangUp,
  GetConnectStatus,
  GetProjectionInfo,
  EnumConnections,
};

struct RasScenarioConnection {
  std::u16string entryName;
  RasDevice device;
  std::uint32_t state = kRasConnected;
  bool operator==(const RasScenarioConnection&) const = default;
};

// One state the dial reaches, reported with its error code (0: no error).
struct RasDialStep {
  std::uint32_t state = 0;
  std::uint32_t error = 0;
  bool operator==(const RasDialStep&) const = default;
};

// A dialled connection that goes down by itself once connected.
struct RasDrop {
  enum class Unit { Seconds, StatusQueries };
  // Disconnected: the handle stays valid with state Disconnected; Gone: the handle is invalid.
  enum class Outcome { Disconnected, Gone };
  std::uint32_t after = 0;
  Unit unit = Unit::Seconds;
  Outcome outcome = Outcome::Disconnected;
  bool operator==(const RasDrop&) const = default;
};

// How long a hung-up connection stays visible to status queries before its handle is invalid.
struct RasHangUpBehaviour {
  bool never = false;
  std::uint32_t statusQueriesBeforeGone = 0;
  bool operator==(const RasHangUpBehaviour&) const = default;
};

struct RasScenario {
  std::vector<RasDevice> devices;
  std::vector<RasScenarioConnection> connections;
  std::map<RasOperation, std::uint32_t> forcedErrors;
  std::map<std::uint32_t, std::u16string> errorTexts;
  std::vector<RasDialStep> dialSteps;
  std::chrono::milliseconds dialStepDelay{0};
  std::u16string tunnelAddress;
  std::optional<RasDrop> drop;
  RasHangUpBehaviour hangUp;

  std::optional<std::uint32_t> ForcedError(RasOperation operation) const;
  bool operator==(const RasScenario&) const = default;
};

// A scenario that cannot be read or parsed. `line` is 0 when the fault is the file as a whole.
class RasScenarioError : public std::runtime_error {
 public:
  RasScenarioError(std::string source, std::size_t line, std::string reason);

  const std::string& source() const { return source_; }
  std::size_t line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string source_;
  std::size_t line_;
  std::string reason_;
};

// `source` names the text in errors (usually the file name). Throws RasScenarioError.
RasScenario ParseRasScenario(std::string_view text, const std::string& source);

// Reads and parses a scenario file of at most kRasScenarioMaxBytes. Throws RasScenarioError.
inline constexpr std::size_t kRasScenarioMaxBytes = 1024 * 1024;
RasScenario LoadRasScenario(const std::filesystem::path& file);

}  // namespace quelin
