#include <atomic>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "platform/http_curl.h"
#include "platform/spelled_out_controls.h"

namespace quelin {
namespace {

constexpr const char* kAcceptHeader = "Accept: text/html, */*";
constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

struct Transfer {
  const std::atomic<bool>* cancel = nullptr;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  std::string body;
  std::string statusLine;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (bytes > transfer.maxBodyBytes - transfer.body.size()) {
    transfer.bodyTooLarge = true;
    return 0;  // makes curl abort the transfer
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// Called by curl at least once a second while a transfer runs, also while it waits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return transfer.cancel && transfer.cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each response (an interim 100 Continue included) starts with its status line; the last wins.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    // It goes into messages and from there into the log.
    transfer.statusLine = SpelledOutControls(line);
  }
  return size * count;
}

// The transfer's own message, with the host added unless the message already names it.
std::string TransferFailure(const std::string& message, const std::string& url) {
  const std::string host = HostOfAddress(url);
  const std::string name =
      host.substr(0, host.starts_with('[') ? host.find(']') + 1 : host.find(':'));
  if (message.find(name) != std::string::npos)
    return message;
  return message + " (" + host + ")";
}

class CurlHttp final : public IHttp {
 public:
  HttpResponse Get(const std::string& url, const HttpLimits& limits) override {
    HttpResponse response;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, kAcceptHeader);
    if (!curl || !headers) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      response.error = "The HTTP library could not start a request";
      return response;
    }

    Transfer transfer;
    transfer.maxBodyBytes = limits.maxBodyBytes;
    transfer.cancel = limits.cancel;
    char details[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM, safe in threads
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, details);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.statusLine = transfer.statusLine;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    const bool errorStatus =
        response.status != 0 && (response.status < 200 || response.status > 299);
    if (errorStatus) {
      // The service refused; that says more than whatever happened to the rest of its answer.
      response.error = response.statusLine.empty()
                           ? "HTTP status " + std::to_string(response.status)
                           : response.statusLine;
    } else if (transfer.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      response.error = "The response from " + HostOfAddress(url) + " is larger than " +
                       std::to_string(limits.maxBodyBytes) + " bytes";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      response.error = "The request to " + HostOfAddress(url) + " was cancelled";
    } else if (code != CURLE_OK) {
      response.error = TransferFailure(
          details[0] ? std::string(details) : std::string(curl_easy_strerror(code)), url);
    } else {
      response.ok = true;
      response.body = std::move(transfer.body);
    }
    return response;
  }
};

}  // namespace

std::unique_ptr<IHttp> CreateInProcessHttp() {
  // Not safe to race with other curl calls: it runs here, before any request of this process.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return nullptr;
  return std::make_unique<CurlHttp>();
}

}  // namespace quelin
