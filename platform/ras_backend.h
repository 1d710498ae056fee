#pragma once
// Chooses the dial-up service for this run:
// - QUELIN_RAS_BACKEND, when set, names it: "none", "simulated" or "networkmanager";
// - otherwise "simulated" when QUELIN_RAS_SCENARIO names a scenario file;
// - otherwise "networkmanager" when NetworkManager is on the system bus and its pptp or l2tp
//   plugin is installed;
// - otherwise "none".

#include <functional>
#include <memory>
#include <string>

#include "platform/ras.h"

namespace quelin {

inline constexpr const char* kRasBackendVariable = "QUELIN_RAS_BACKEND";
inline constexpr const char* kRasScenarioVariable = "QUELIN_RAS_SCENARIO";

struct RasBackendChoice {
  std::unique_ptr<IRas> ras;
  // The backend's name, with what it found: "networkmanager (pptp, l2tp)", "simulated
  // (/path/file.scenario)", "none (NetworkManager is not running)".
  std::string description;
};

// `notice` receives the chosen service's own words about what it refuses, for the log.
// Throws RasScenarioError (a std::runtime_error naming the file, the line and the reason) when
// the scenario cannot be read or parsed: a test or demonstration run must not silently fall back
// to a machine without connections; and std::runtime_error for a backend name it does not know.
RasBackendChoice ChooseRasBackend(std::function<void(const std::string&)> notice = {});

// The chosen service alone.
std::unique_ptr<IRas> CreateRasBackend();

}  // namespace quelin
