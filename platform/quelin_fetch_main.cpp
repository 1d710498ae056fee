// quelin-fetch: makes one web request for the client, so that the HTTP and TLS libraries and the
// data they read run in a process of their own. The request comes on the standard input and the
// answer goes to the standard output, both as http_exchange.h writes them; the address never
// appears on the command line, which every user can read.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/http_curl.h"
#include "platform/http_exchange.h"
#include "platform/process.h"

namespace {

// Far above any address a request carries.
constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

// The whole standard input up to its end; nullopt when it is larger than any request.
std::optional<std::string> ReadRequest() {
  std::string request;
  char buffer[4096];
  for (long count; (count = quelin::ReadPipe(0, buffer, sizeof buffer)) > 0;) {
    request.append(buffer, static_cast<std::size_t>(count));
    if (request.size() > kMaxRequestBytes)
      return std::nullopt;
  }
  return request;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("quelin-fetch makes the Quelin client's web requests; it takes no arguments\n",
               stderr);
    return 2;
  }
  // The client reads the standard error from the answer's pipe: no library message may reach it.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0 || dup2(nowhere, 2) < 0)
    return 1;
  if (nowhere != 2)
    close(nowhere);

  quelin::HttpResponse response;
  const std::optional<std::string> bytes = ReadRequest();
  const std::optional<quelin::HttpRequest> request =
      bytes ? quelin::DecodeHttpRequest(*bytes) : std::nullopt;
  if (!request)
    response.error = "The web request helper got no readable request";
  else if (const std::unique_ptr<quelin::IHttp> http = quelin::CreateInProcessHttp(); !http)
    response.error = "The HTTP library could not be initialised";
  else
    response = http->Get(request->url, request->limits);
  const std::string answer = quelin::EncodeHttpResponse(response);
  return quelin::WritePipe(1, answer.data(), answer.size()) ? 0 : 1;
}
