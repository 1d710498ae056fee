#include "platform/ras_backend.h"

#include <cstdlib>

#include "platform/ras_none.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"

namespace quelin {

std::unique_ptr<IRas> CreateRasBackend() {
  const char* scenarioFile = std::getenv(kRasScenarioVariable);
  if (scenarioFile == nullptr || *scenarioFile == '\0')
    return std::make_unique<NoneRas>();
  return std::make_unique<SimulatedRas>(LoadRasScenario(scenarioFile));
}

}  // namespace quelin
