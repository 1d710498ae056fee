/*
 * Reads openvpn's output one line at a time through FatalErrorWatch::See and keeps the first
 * reason it gives for stopping. An "Options error: " line is taken at once. Any other line is
 * stored, without its time stamp, as the possible cause, until a line holding "Exiting due to
 * fatal error" makes that stored line the error.
 */
#include "openvpn/fatal_error_watch.h"

#include <cctype>

namespace quelin {
namespace {

constexpr std::string_view kOptionsError = "Options error: ";
constexpr std::string_view kFatalExit = "Exiting due to fatal error";
constexpr std::string_view kErrorPrefix = "ERROR: ";
// What openvpn names in its errors about the tun device.
constexpr std::string_view kTunnelDeviceWords[] = {"TUN/TAP", "TUNSETIFF"};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// openvpn starts each line on its output with "YYYY-MM-DD hh:mm:ss ".
std::string_view WithoutTimeStamp(std::string_view line) {
  // Each '0' must be a digit and every other character must match. For example, "2026-12-13
  // 09:03:57 ERROR: x" becomes "ERROR: x".
  constexpr std::string_view kShape = "0000-00-00 00:00:00 ";
  if (line.size() < kShape.size())
    return line;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i])
      return line;
  }
  return line.substr(kShape.size());
}

}  // namespace

void FatalErrorWatch::See(std::string_view line) {
  // Once an error is kept, every later line is ignored.
  if (kind_ != Kind::None)
    return;
  if (const std::size_t at = line.find(kOptionsError); at != std::string_view::npos) {
    kind_ = Kind::Options;
    text_ = line.substr(at + kOptionsError.size());
    return;
  }
  if (!Contains(line, kFatalExit)) {
    previous_ = WithoutTimeStamp(line);
    return;
  }
  std::string_view cause = previous_;
  if (cause.starts_with(kErrorPrefix))
    cause.remove_prefix(kErrorPrefix.size());
  kind_ = Kind::Other;
  // Every word is checked, so a match on either one sets TunnelDevice.
  for (const std::string_view words : kTunnelDeviceWords) {
    if (Contains(cause, words))
      kind_ = Kind::TunnelDevice;
  }
  // With no earlier line, the fatal exit words themselves become the text.
  text_ = cause.empty() ? std::string(kFatalExit) : std::string(cause);
}

}  // namespace quelin
