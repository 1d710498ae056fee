#pragma once
// The dial-up service played from a scenario (ras_scenario.h), for tests and demonstrations
// on machines without the real service. Safe to call from several threads at once: the dial
// reports its states on a thread of its own, as the real service does.

#include <mutex>

#include "platform/ras.h"
#include "platform/ras_scenario.h"

namespace quelin {

class SimulatedRas final : public IRas {
 public:
  explicit SimulatedRas(RasScenario scenario);

  std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                            std::size_t& count) override;

  std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) override;

 private:
  struct ActiveConnection {
    RasConnection connection;
    std::uint32_t state = kRasConnected;
  };

  const RasScenario scenario_;
  std::mutex mutex_;
  // The connections up right now: the scenario's at start; dials and hang-ups change the list.
  std::vector<ActiveConnection> active_;
  RasHandle nextHandle_ = 1;
};

}  // namespace quelin
