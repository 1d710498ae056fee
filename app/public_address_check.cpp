#include "app/public_address_check.h"

#include <utility>

#include "catalogue/service_http.h"

namespace quelin {

PublicAddressCheck::PublicAddressCheck(IHttp& http, ServiceSettings settings, Answer onAnswer,
                                       QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      onAnswer_(std::move(onAnswer)),
      request_(http, [this](const HttpResponse& response) { Answered(response); }) {}

bool PublicAddressCheck::Start() {
  if (request_.Running()) {
    if (startedFor_ != tunnel_)
      startAgain_ = true;
    return false;
  }
  startedFor_ = tunnel_;
  return request_.Start(settings_.IpCheckBase() + kPublicAddressPath,
                        ServiceHttpLimits(settings_, kMaxPublicAddressBytes));
}

void PublicAddressCheck::TunnelChanged() {
  ++tunnel_;
  // Whoever asked belonged to the tunnel that has just gone or to none.
  startAgain_ = false;
}

void PublicAddressCheck::Answered(const HttpResponse& response) {
  const bool current = startedFor_ == tunnel_;
  // Set only while an older check runs, so at most one follow-up per tunnel change.
  if (startAgain_) {
    startAgain_ = false;
    Start();
  }
  onAnswer_(response, current);
}

}  // namespace quelin
