#pragma once
// Limits of a request to the service's web host, from its settings.

#include <cstddef>

#include "catalogue/service_settings.h"
#include "platform/http.h"

namespace quelin {

HttpLimits ServiceHttpLimits(const ServiceSettings& settings, std::size_t maxBodyBytes);

}  // namespace quelin
