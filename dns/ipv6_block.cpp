#include "dns/ipv6_block.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dns/run_program.h"

namespace quelin {

namespace {

// An unassigned routing protocol number, so that our routes are told apart from everyone's.
constexpr const char* kRouteProtocol = "211";
constexpr const char* kHalves[] = {"::/1", "8000::/1"};

// The halves as /proc/net/ipv6_route writes them: destination and prefix length in hex.
constexpr const char* kTableHalves[] = {"00000000000000000000000000000000",
                                        "80000000000000000000000000000000"};
constexpr const char* kHalfPrefixLength = "01";
// RTF_REJECT: an unreachable (or prohibit, blackhole) route.
constexpr unsigned long kRejectFlag = 0x0200;

}  // namespace

Ipv6Block::Ipv6Block(std::vector<std::string> ipCandidates, std::filesystem::path routeTable)
    : ipCandidates_(std::move(ipCandidates)), routeTable_(std::move(routeTable)) {}

bool Ipv6Block::MayBeInPlace() const {
  std::error_code error;
  // No table: the kernel has no IPv6 at all, so no route either.
  if (!std::filesystem::exists(routeTable_, error) && !error)
    return false;
  std::ifstream table(routeTable_);
  if (!table)
    return true;  // ip decides
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string destination, prefixLength, source, sourceLength, nextHop, metric, uses, references,
        flags;
    if (!(fields >> destination >> prefixLength >> source >> sourceLength >> nextHop >> metric >>
          uses >> references >> flags))
      continue;
    const bool half = (destination == kTableHalves[0] || destination == kTableHalves[1]) &&
                      prefixLength == kHalfPrefixLength;
    if (half && (std::strtoul(flags.c_str(), nullptr, 16) & kRejectFlag) != 0)
      return true;
  }
  return false;
}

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
  if (!MayBeInPlace())
    return false;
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
