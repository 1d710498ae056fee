#pragma once
// The public-address check: a GET of "/myip.php" on the service's address-check host, whose body
// is the address the service sees us coming from. It runs on a thread of its own, so a slow or
// stalled host never holds up the window; the answer comes back on the user-interface thread.

#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

#include "catalogue/service_settings.h"
#include "platform/http.h"

namespace quelin {

inline constexpr const char* kPublicAddressPath = "/myip.php";
// An address with a line end fits many times over; a captive portal's page does not, and must
// not end up in the balloon.
inline constexpr std::size_t kMaxPublicAddressBytes = 256;

class PublicAddressCheck : public QObject {
  Q_OBJECT

 public:
  // onAnswer runs on the thread that built the check, once per started check. http must outlive
  // the check.
  PublicAddressCheck(IHttp& http, ServiceSettings settings,
                     std::function<void(const HttpResponse&)> onAnswer, QObject* parent = nullptr);
  // Cancels a running request and waits for its thread, which ends within about a second.
  ~PublicAddressCheck() override;

  // Starts a check unless one is running; false when one was already running.
  bool Start();
  bool Running() const { return running_; }

 private:
  void Deliver(const HttpResponse& response);

  IHttp& http_;
  const ServiceSettings settings_;
  std::function<void(const HttpResponse&)> onAnswer_;
  bool running_ = false;  // user-interface thread only
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace quelin
