/*
 * Encodes a fetch request (address and limits) and a fetch response as runs of length-prefixed
 * fields, and decodes them back. Encoders write the format name first and then each value through
 * AddField. Decoders hand the bytes to FieldsOf, which splits them, checks the field count and the
 * format name, and strips that name. Each caller then parses its numbers with ParseNumber and
 * copies its text fields. Malformed, short, over-long or trailing input gives nullopt rather than
 * a partly filled value.
 */
#include "platform/http_exchange.h"

#include <charconv>
#include <cstddef>
#include <vector>

namespace quelin {
namespace {

constexpr std::string_view kRequestFormat = "quelin-fetch request 1";
constexpr std::string_view kResponseFormat = "quelin-fetch response 1";
// Enough digits for any length a field may have here; more is no length of ours.
constexpr std::size_t kMaxLengthDigits = 12;

// A field is its length, a colon, its bytes and a comma: "abc" becomes "3:abc,", and an empty
// field becomes "0:,".
void AddField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

template <typename Number>
void AddNumber(std::string& out, Number number) {
  // A number travels as its decimal text inside an ordinary field, so 42 becomes "2:42," and -5
  // becomes "2:-5,".
  AddField(out, std::to_string(number));
}

// The `count` fields after the format's name, and nothing after them; nullopt for anything else.
std::optional<std::vector<std::string_view>> FieldsOf(std::string_view bytes,
                                                      std::string_view format, std::size_t count) {
  std::vector<std::string_view> fields;
  while (!bytes.empty()) {
    // colon == 0 rejects a missing length, and a colon more than kMaxLengthDigits characters in is
    // refused before from_chars sees the digits.
    const std::size_t colon = bytes.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > kMaxLengthDigits)
      return std::nullopt;
    std::size_t length = 0;
    // The digits must fill everything up to the colon, so "3x:" fails; an unsigned target refuses
    // a sign, and a value too large for size_t reports an error.
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + colon, length);
    if (error != std::errc() || end != bytes.data() + colon)
      return std::nullopt;
    bytes.remove_prefix(colon + 1);
    // The comma must sit right after `length` bytes: for "3:abc," the rest is "abc," (size 4), so
    // index 3 exists and holds ','.
    if (length >= bytes.size() || bytes[length] != ',')
      return std::nullopt;
    // Each field is a view into the caller's bytes and is valid only while those bytes live.
    fields.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length + 1);
  }
  // count + 1 because the format name is itself a field; empty input gives no fields and fails
  // here before front() is reached.
  if (fields.size() != count + 1 || fields.front() != format)
    return std::nullopt;
  fields.erase(fields.begin());
  return fields;
}

template <typename Number>
bool ParseNumber(std::string_view field, Number& number) {
  // The whole field must be consumed, so "12a" and an out-of-range value both fail.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::string EncodeHttpRequest(const std::string& url, const HttpLimits& limits) {
  std::string out;
  AddField(out, kRequestFormat);
  AddField(out, url);
  // Fields follow the order DecodeHttpRequest reads them in: address, connect time-out, total
  // time-out, body limit.
  AddNumber(out, limits.connectTimeout.count());
  AddNumber(out, limits.totalTimeout.count());
  AddNumber(out, limits.maxBodyBytes);
  return out;
}

std::optional<HttpRequest> DecodeHttpRequest(std::string_view bytes) {
  // Four fields must follow the format name.
  const auto fields = FieldsOf(bytes, kRequestFormat, 4);
  if (!fields)
    return std::nullopt;
  HttpRequest request;
  request.url = (*fields)[0];
  std::chrono::milliseconds::rep connect = 0;
  std::chrono::milliseconds::rep total = 0;
  // Negative time-outs are refused even though they parse.
  if (!ParseNumber((*fields)[1], connect) || !ParseNumber((*fields)[2], total) ||
      !ParseNumber((*fields)[3], request.limits.maxBodyBytes) || connect < 0 || total < 0)
    return std::nullopt;
  request.limits.connectTimeout = std::chrono::milliseconds(connect);
  request.limits.totalTimeout = std::chrono::milliseconds(total);
  return request;
}

std::string EncodeHttpResponse(const HttpResponse& response) {
  std::string out;
  AddField(out, kResponseFormat);
  // ok is written as 1 or 0, the only values DecodeHttpResponse accepts.
  AddNumber(out, response.ok ? 1 : 0);
  AddNumber(out, response.status);
  AddField(out, response.statusLine);
  AddField(out, response.error);
  AddField(out, response.body);
  return out;
}

std::optional<HttpResponse> DecodeHttpResponse(std::string_view bytes) {
  const auto fields = FieldsOf(bytes, kResponseFormat, 5);
  if (!fields)
    return std::nullopt;
  HttpResponse response;
  int ok = 0;
  // A status that does not parse as response.status's type also rejects the whole answer.
  if (!ParseNumber((*fields)[0], ok) || ok < 0 || ok > 1 ||
      !ParseNumber((*fields)[1], response.status))
    return std::nullopt;
  response.ok = ok == 1;
  response.statusLine = (*fields)[2];
  response.error = (*fields)[3];
  response.body = (*fields)[4];
  return response;
}

}  // namespace quelin
