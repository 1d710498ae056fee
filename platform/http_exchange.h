#pragma once
// The request and the answer as the client and quelin-fetch pass them over the helper's standard
// streams. Each is a run of fields, every field written as its length in decimal, a colon, its
// bytes and a comma, so that any bytes (a body) pass unchanged; the first field names the format.
// A decoder takes exactly the fields it expects and nothing after them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace quelin {

struct HttpRequest {
  std::string url;
  HttpLimits limits;  // its cancel flag stays with the caller
};

std::string EncodeHttpRequest(const std::string& url, const HttpLimits& limits);
std::optional<HttpRequest> DecodeHttpRequest(std::string_view bytes);

std::string EncodeHttpResponse(const HttpResponse& response);
std::optional<HttpResponse> DecodeHttpResponse(std::string_view bytes);

}  // namespace quelin
