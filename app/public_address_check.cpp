#include "app/public_address_check.h"

#include <QMetaObject>
#include <utility>

#include "catalogue/service_http.h"

namespace quelin {

PublicAddressCheck::PublicAddressCheck(IHttp& http, ServiceSettings settings,
                                       std::function<void(const HttpResponse&)> onAnswer,
                                       QObject* parent)
    : QObject(parent),
      http_(http),
      settings_(std::move(settings)),
      onAnswer_(std::move(onAnswer)) {}

PublicAddressCheck::~PublicAddressCheck() {
  cancel_ = true;
  if (worker_.joinable())
    worker_.join();
}

bool PublicAddressCheck::Start() {
  if (running_)
    return false;
  // The previous thread has delivered its answer, so it has ended or is just returning.
  if (worker_.joinable())
    worker_.join();
  running_ = true;
  HttpLimits limits = ServiceHttpLimits(settings_, kMaxPublicAddressBytes);
  limits.cancel = &cancel_;
  worker_ = std::thread([this, url = settings_.IpCheckBase() + kPublicAddressPath, limits] {
    HttpResponse response = http_.Get(url, limits);
    // Queued: runs on this object's thread, and is dropped if the object is gone by then (the
    // destructor joins this thread first, so `this` is alive here).
    QMetaObject::invokeMethod(
        this, [this, response = std::move(response)] { Deliver(response); }, Qt::QueuedConnection);
  });
  return true;
}

void PublicAddressCheck::Deliver(const HttpResponse& response) {
  running_ = false;
  onAnswer_(response);
}

}  // namespace quelin
