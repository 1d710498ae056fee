/*
 * Turns the service settings' timeout seconds into the limits of one request, with the caller's
 * body-size cap.
 */
#include "catalogue/service_http.h"

#include <chrono>

namespace quelin {

HttpLimits ServiceHttpLimits(const ServiceSettings& settings, std::size_t maxBodyBytes) {
  HttpLimits limits;
  limits.connectTimeout = std::chrono::seconds(settings.httpConnectTimeoutSeconds);
  limits.totalTimeout = std::chrono::seconds(settings.httpTimeoutSeconds);
  limits.maxBodyBytes = maxBodyBytes;
  return limits;
}

}  // namespace quelin
