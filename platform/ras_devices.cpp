#include "platform/ras_devices.h"

#include <algorithm>

namespace quelin {

std::uint32_t ReadRasDevices(IRas& ras, std::vector<RasDevice>& devices) {
  std::size_t count = 0;
  ras.EnumDevices(0, devices, count);
  // Room for at least one record, as the service wants a buffer even for an empty list.
  return ras.EnumDevices(std::max<std::size_t>(count, 1), devices, count);
}

}  // namespace quelin
