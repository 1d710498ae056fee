#pragma once
// A blocking HTTP GET, as the client's web requests use it (server list, public-address check).
//
// Every request carries Accept "text/html, */*" and User-Agent
// "Mozilla/3.0 (compatible; Indy Library)". Only http:// and https:// addresses are fetched (https
// with the system's certificate check); redirects are not followed and no proxy is used. The body
// is returned as raw bytes: any character set or content encoding the response names is ignored.
// A request ends within the connect time-out and the total time-out; a body larger than the cap
// is a failure, never truncated. A request can be cancelled from another thread. Left out of the
// Windows client's HTTP component: cookies (each request stands alone).
//
// Implementations are safe to call from several threads at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace quelin {

struct HttpLimits {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{30'000};
  std::size_t maxBodyBytes = 1024 * 1024;
  // When given: once it reads true, the request soon ends as a failure. Lets a closing window
  // stop a request it started on another thread instead of waiting out the time-outs.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  bool ok = false;  // a 2xx status and the whole body, within the limits
  long status = 0;  // 0 when no response arrived
  // Such as "HTTP/1.1 404 Not Found", without the line end; control characters in it are spelled
  // out as \xNN, so that it never breaks the line of a message it goes into.
  std::string statusLine;
  std::string body;  // empty unless ok
  // When not ok, what went wrong: the status line for an error status, otherwise the transfer's
  // own message with the host it was talking to. Never holds credentials from the address.
  std::string error;
};

class IHttp {
 public:
  virtual ~IHttp() = default;
  virtual HttpResponse Get(const std::string& url, const HttpLimits& limits) = 0;
};

// "host" or "host:port" of the address, without any user name or password in it, for messages.
std::string HostOfAddress(const std::string& url);

// The client's: each request runs in a quelin-fetch process of its own (WebRequestHelperPath),
// so that the HTTP and TLS libraries are never loaded into the client, which holds the user's
// password and may run with administrator rights. Failures of the helper itself (missing, ended,
// no usable answer) are failed responses that say so; a cancelled request ends the helper. A
// helper that keeps no time-out is ended 3 s after the total time-out.
std::unique_ptr<IHttp> CreateHttp();
// The same with another helper program (a build's own, in tests).
std::unique_ptr<IHttp> CreateHelperHttp(std::string program);

}  // namespace quelin
