#include "platform/ras_simulated.h"

#include <utility>

namespace quelin {

SimulatedRas::SimulatedRas(RasScenario scenario) : scenario_(std::move(scenario)) {
  for (const RasScenarioConnection& up : scenario_.connections) {
    active_.push_back(
        {{nextHandle_++, up.entryName, up.device.deviceType, up.device.deviceName}, up.state});
  }
}

std::uint32_t SimulatedRas::EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) {
  out.clear();
  if (auto forced = scenario_.ForcedError(RasOperation::EnumConnections))
    return *forced;
  std::lock_guard lock(mutex_);
  if (active_.size() > capacity)
    return kRasBufferTooSmall;
  for (const ActiveConnection& up : active_)
    out.push_back(up.connection);
  return kRasSuccess;
}

}  // namespace quelin
