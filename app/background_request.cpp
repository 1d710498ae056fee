#include "app/background_request.h"

#include <utility>

#include "platform/queued_call.h"

namespace quelin {

BackgroundRequest::BackgroundRequest(IHttp& http, std::function<void(const HttpResponse&)> onAnswer,
                                     QObject* parent)
    : QObject(parent), http_(http), onAnswer_(std::move(onAnswer)) {}

BackgroundRequest::~BackgroundRequest() {
  cancel_ = true;
  if (worker_.joinable())
    worker_.join();
}

bool BackgroundRequest::Start(const std::string& url, HttpLimits limits) {
  if (running_)
    return false;
  // The previous thread has delivered its answer, so it has ended or is just returning.
  if (worker_.joinable())
    worker_.join();
  running_ = true;
  limits.cancel = &cancel_;
  worker_ = std::thread([this, url, limits] {
    HttpResponse response = http_.Get(url, limits);
    // Queued: runs on this object's thread, and is dropped if the object is gone by then (the
    // destructor joins this thread first, so `this` is alive here).
    PostQueuedCall(this, [this, response = std::move(response)] { Deliver(response); });
  });
  return true;
}

void BackgroundRequest::Deliver(const HttpResponse& response) {
  running_ = false;
  onAnswer_(response);
}

}  // namespace quelin
