#include "dns/ipv6_block.h"

#include <net/if.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dns/resolv_conf.h"
#include "dns/resolvconf_program.h"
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

std::string MarkerPrefix() {
  return "ipv6-block-" + NetworkNamespaceId() + "-";
}

// A marker holds the boot it was made in: the routes do not outlive a reboot, and a namespace's
// number may come again after one.
std::string BootId() {
  std::string id;
  ReadWholeFile("/proc/sys/kernel/random/boot_id", id);
  return id;
}

}  // namespace

Ipv6Block::Ipv6Block(std::vector<std::string> ipCandidates, std::filesystem::path routeTable,
                     std::filesystem::path stateFolder)
    : ipCandidates_(std::move(ipCandidates)),
      routeTable_(std::move(routeTable)),
      stateFolder_(std::move(stateFolder)) {}

std::filesystem::path Ipv6Block::Marker(const std::string& device) const {
  return stateFolder_ / (MarkerPrefix() + device);
}

std::string Ipv6Block::OtherHolder() const {
  const std::string prefix = MarkerPrefix();
  const std::string boot = BootId();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(stateFolder_, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix))
      continue;
    const std::string device = name.substr(prefix.size());
    std::string madeIn;
    if (ReadWholeFile(entry.path(), madeIn) && madeIn == boot &&
        if_nametoindex(device.c_str()) != 0)
      return device;
    std::filesystem::remove(entry.path(), error);
  }
  return {};
}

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

bool Ipv6Block::Apply(const std::string& device, std::string& error) {
  const auto ip = FirstExecutable(ipCandidates_);
  if (!ip) {
    error = "the ip program is missing";
    return false;
  }
  // The marker first: routes added by a run that dies right after are still taken back later.
  if (!WriteFileAtomically(Marker(device), BootId())) {
    error = "cannot write the marker in " + stateFolder_.string();
    return false;
  }
  for (const char* half : kHalves) {
    const ProgramResult result =
        RunProgram({*ip, "-6", "route", "replace", "unreachable", half, "proto", kRouteProtocol});
    if (result.exitCode != 0) {
      error = "ip -6 route replace unreachable " + std::string(half) + " failed: " + result.output;
      Remove(device);
      return false;
    }
  }
  return true;
}

std::string Ipv6Block::Remove(const std::string& device) {
  std::error_code ignored;
  std::filesystem::remove(Marker(device), ignored);
  if (!MayBeInPlace())
    return {};
  if (const std::string holder = OtherHolder(); !holder.empty())
    return "IPv6 stays blocked for the tunnel on " + holder;
  const auto ip = FirstExecutable(ipCandidates_);
  if (!ip)
    return {};
  bool removed = false;
  for (const char* half : kHalves) {
    removed |= RunProgram({*ip, "-6", "route", "del", "unreachable", half, "proto", kRouteProtocol})
                   .exitCode == 0;
  }
  return removed ? "IPv6 unblocked" : "";
}

}  // namespace quelin
