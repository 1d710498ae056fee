#pragma once
// The dial-up service of a machine without one: no devices and no connections, so the client
// offers no dial-up protocol and never finds its own connection up.

#include "platform/ras.h"

namespace quelin {

class NoneRas final : public IRas {
 public:
  std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                            std::size_t& count) override;
  std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) override;
};

}  // namespace quelin
