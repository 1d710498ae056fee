#include "platform/ras_simulated.h"

#include <utility>

namespace quelin {

SimulatedRas::SimulatedRas(RasScenario scenario) : scenario_(std::move(scenario)) {
  for (const RasScenarioConnection& up : scenario_.connections) {
    active_.push_back(
        {{nextHandle_++, up.entryName, up.device.deviceType, up.device.deviceName}, up.state});
  }
}

std::uint32_t SimulatedRas::EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                                        std::size_t& count) {
  out.clear();
  count = 0;
  if (auto forced = scenario_.ForcedError(RasOperation::EnumDevices))
    return *forced;
  // The devices never change during a run, so they are read without the lock.
  count = scenario_.devices.size();
  if (count > capacity)
    return kRasBufferTooSmall;
  out = scenario_.devices;
  return kRasSuccess;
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
