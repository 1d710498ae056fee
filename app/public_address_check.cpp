#include "app/public_address_check.h"

#include <utility>

#include "catalogue/service_http.h"

namespace quelin {

PublicAddressCheck::PublicAddressCheck(IHttp& http, ServiceSettings settings,
                                       std::function<void(const HttpResponse&)> onAnswer,
                                       QObject* parent)
    : QObject(parent), settings_(std::move(settings)), request_(http, std::move(onAnswer)) {}

bool PublicAddressCheck::Start() {
  return request_.Start(settings_.IpCheckBase() + kPublicAddressPath,
                        ServiceHttpLimits(settings_, kMaxPublicAddressBytes));
}

}  // namespace quelin
