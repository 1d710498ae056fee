#pragma once
// The service's device list read the way the service wants it: a size query with no room, then
// a read with room for what it reported.

#include <vector>

#include "platform/ras.h"

namespace quelin {

// The second call's result: kRasSuccess with `devices` filled, or its error with `devices` empty.
// The size query's own result is of no interest.
std::uint32_t ReadRasDevices(IRas& ras, std::vector<RasDevice>& devices);

}  // namespace quelin
