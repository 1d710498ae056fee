#include "platform/ras_none.h"

namespace quelin {

std::uint32_t NoneRas::EnumDevices(std::size_t /*capacity*/, std::vector<RasDevice>& out,
                                   std::size_t& count) {
  out.clear();
  count = 0;
  return kRasSuccess;
}

std::uint32_t NoneRas::EnumConnections(std::size_t /*capacity*/, std::vector<RasConnection>& out) {
  out.clear();
  return kRasSuccess;
}

}  // namespace quelin
