#include "dns/ipv6_block.h"

#include "dns/run_program.h"

namespace quelin {

namespace {

// An unassigned routing protocol number, so that our routes are told apart from everyone's.
constexpr const char* kRouteProtocol = "211";
constexpr const char* kHalves[] = {"::/1", "8000::/1"};

}  // namespace

Ipv6Block::Ipv6Block(std::vector<std::string> ipCandidates)
    : ipCandidates_(std::move(ipCandidates)) {}

bool Ipv6Block::Apply(std::string& error) {
  const auto ip = FirstExecutable(ipCandidates_);
  if (!ip) {
    error = "the ip program is missing";
    return false;
  }
  for (const char* half : kHalves) {
    const ProgramResult result =
        RunProgram({*ip, "-6", "route", "replace", "unreachable", half, "proto", kRouteProtocol});
    if (result.exitCode != 0) {
      error = "ip -6 route replace unreachable " + std::string(half) + " failed: " + result.output;
      Remove();
      return false;
    }
  }
  return true;
}

bool Ipv6Block::Remove() {
  const auto ip = FirstExecutable(ipCandidates_);
  if (!ip)
    return false;
  bool removed = false;
  for (const char* half : kHalves) {
    removed |= RunProgram({*ip, "-6", "route", "del", "unreachable", half, "proto", kRouteProtocol})
                   .exitCode == 0;
  }
  return removed;
}

}  // namespace quelin
