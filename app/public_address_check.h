#pragma once
// The public-address check: a GET of "/myip.php" on the service's address-check host, whose body
// is the address the service sees us coming from. It runs on a thread of its own, so a slow or
// stalled host never holds up the window; the answer comes back on the user-interface thread.

#include <QObject>
#include <functional>

#include "app/background_request.h"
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
  // Going, it cancels a running request and waits for its thread (about a second at most).

  // Starts a check unless one is running; false when one was already running.
  bool Start();
  bool Running() const { return request_.Running(); }

 private:
  const ServiceSettings settings_;
  BackgroundRequest request_;
};

}  // namespace quelin
