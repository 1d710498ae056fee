#pragma once
// The public-address check: a GET of "/myip.php" on the service's address-check host, whose body
// is the address the service sees us coming from. It runs on a thread of its own, so a slow or
// stalled host never holds up the window; the answer comes back on the user-interface thread.

#include <QObject>
#include <cstdint>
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
  // onAnswer runs on the thread that built the check, once per started check. `current` is false
  // when a tunnel has come up or ended since the check started: the address is then no longer
  // the one of the tunnel that is up. http must outlive the check.
  using Answer = std::function<void(const HttpResponse& response, bool current)>;
  PublicAddressCheck(IHttp& http, ServiceSettings settings, Answer onAnswer,
                     QObject* parent = nullptr);
  // Going, it cancels a running request and waits for its thread (about a second at most).

  // Starts a check unless one is running; false when one was already running. When the running
  // one started before the current tunnel, a check for this tunnel follows once it has answered.
  bool Start();
  bool Running() const { return request_.Running(); }
  // A tunnel has come up or ended.
  void TunnelChanged();

 private:
  void Answered(const HttpResponse& response);

  const ServiceSettings settings_;
  Answer onAnswer_;
  std::uint64_t tunnel_ = 0;      // counts the tunnels' ups and ends
  std::uint64_t startedFor_ = 0;  // tunnel_ when the running or last check started
  bool startAgain_ = false;       // a Start for the current tunnel came while an older check ran
  BackgroundRequest request_;
};

}  // namespace quelin
