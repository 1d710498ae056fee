#pragma once
// Chooses the dial-up service for this run: "simulated" when QUELIN_RAS_SCENARIO names a
// scenario file, otherwise "none".

#include <memory>

#include "platform/ras.h"

namespace quelin {

inline constexpr const char* kRasScenarioVariable = "QUELIN_RAS_SCENARIO";

// Throws RasScenarioError (a std::runtime_error naming the file, the line and the reason) when
// the scenario cannot be read or parsed: a test or demonstration run must not silently fall back
// to a machine without connections.
std::unique_ptr<IRas> CreateRasBackend();

}  // namespace quelin
