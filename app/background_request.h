#pragma once
// One HTTP GET at a time on a thread of its own, so that a slow or stalled host never holds up the
// window; the answer comes back on the thread that built the object.

#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/http.h"

namespace quelin {

class BackgroundRequest : public QObject {
 public:
  // onAnswer runs on the thread that built the request, once per started request. http must
  // outlive the request.
  BackgroundRequest(IHttp& http, std::function<void(const HttpResponse&)> onAnswer,
                    QObject* parent = nullptr);
  // Cancels a running request and waits for its thread, which ends within about a second.
  ~BackgroundRequest() override;

  // Starts a request unless one is running; false when one was already running.
  bool Start(const std::string& url, HttpLimits limits);
  bool Running() const { return running_; }

 private:
  void Deliver(const HttpResponse& response);

  IHttp& http_;
  std::function<void(const HttpResponse&)> onAnswer_;
  bool running_ = false;  // the building thread only
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace quelin
