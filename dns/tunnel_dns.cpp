/*
 * Gives the tunnel's name servers to the system or takes them back, each call under an exclusive
 * flock on the state folder's lock file. ApplyTunnelDns checks the device, takes the lock and
 * undoes what earlier runs left for that device. It then picks one way in order: resolved when
 * asked and running, else the first resolvconf found, else rewriting the resolver file; an IPv6
 * block may follow. RemoveTunnelDns undoes the same kept files and reverts a resolved link that
 * still exists, and each call returns one log line.
 */
#include "dns/tunnel_dns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dns/ipv6_block.h"
#include "dns/resolv_conf.h"
#include "dns/resolvconf_program.h"
#include "dns/resolved_client.h"
#include "dns/run_program.h"

namespace quelin {

namespace {

constexpr const char* kLinePrefix = "Tunnel name servers: ";
// IFNAMSIZ counts the ending NUL, so a name may have at most IFNAMSIZ - 1 characters (15 on
// Linux).
constexpr std::size_t kMaxDeviceName = IFNAMSIZ - 1;

// The state folder's lock, held for one apply or remove.
class StateLock {
 public:
  // Blocks until no other apply or remove holds the lock. O_NOFOLLOW makes the open fail when a
  // symbolic link stands in the lock's place, and that failure is reported through Error.
  explicit StateLock(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    chmod(folder.c_str(), 0700);
    fd_ = open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    } else {
      error_ = "cannot lock " + (folder / "lock").string() + ": " + std::strerror(errno);
    }
  }
  // Closing the descriptor releases the flock.
  ~StateLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// {"a", "b"} with ", " gives "a, b"; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : separator) + item;
  return text;
}

// The routing domain "~." exists only for resolved.
std::string PlanText(const TunnelDnsPlan& plan, bool routingDomain = false) {
  std::vector<std::string> domains = plan.domains;
  if (routingDomain && plan.takesDefaultRoute)
    domains.push_back("~.");
  return Joined(plan.servers, ", ") + (domains.empty() ? "" : "; domains " + Joined(domains, ", "));
}

// No system bus, no resolved: without one, D-Bus is not touched at all.
bool SystemBusMayExist() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // An empty address counts as none.
  return (address && *address) || access("/run/dbus/system_bus_socket", F_OK) == 0;
}

// Undoes whatever the files of the state folder say was done for the device; the lock is held.
std::vector<std::string> UndoLocked(const std::string& device, const TunnelDnsSystem& system) {
  // Each undoer runs even when an earlier one had nothing to do; only the notes that are not empty
  // are kept.
  std::vector<std::string> notes;
  if (std::string note = ResolvConfFile(system.resolvConf, system.stateFolder).Restore(device);
      !note.empty())
    notes.push_back(note);
  if (const auto program = FirstExecutable(system.resolvconfCandidates)) {
    if (std::string note = ResolvconfProgram(*program, system.stateFolder).Remove(device);
        !note.empty())
      notes.push_back(note);
  }
  if (std::string note =
          Ipv6Block(system.ipCandidates, system.ipv6Routes, system.stateFolder).Remove(device);
      !note.empty())
    notes.push_back(note);
  return notes;
}

}  // namespace

bool IsDeviceName(const std::string& device) {
  // "." and ".." pass the character test but would name folders in a path, so they are refused.
  return !device.empty() && device.size() <= kMaxDeviceName && device != "." && device != ".." &&
         std::all_of(device.begin(), device.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
         });
}

TunnelDnsOutcome ApplyTunnelDns(const TunnelDnsPlan& plan, const TunnelDnsSystem& system) {
  TunnelDnsOutcome outcome;
  // An unsafe name is never passed to the kernel; both an unsafe name and an absent device give
  // index 0.
  const int linkIndex =
      IsDeviceName(plan.device) ? static_cast<int>(if_nametoindex(plan.device.c_str())) : 0;
  if (linkIndex == 0) {
    outcome.logLine = std::string(kLinePrefix) + "the tunnel device \"" + plan.device +
                      "\" is unknown; nothing was changed";
    return outcome;
  }
  const StateLock lock(system.stateFolder);
  if (!lock.Error().empty()) {
    outcome.logLine = kLinePrefix + lock.Error() + "; nothing was changed";
    return outcome;
  }
  // Clears what a crashed run left, so the way chosen below starts from the untouched system; the
  // notes it returns are not reported.
  UndoLocked(plan.device, system);

  const bool askResolved = system.useResolved && SystemBusMayExist();
  std::string line;
  std::string error;
  if (plan.servers.empty()) {
    outcome.applied = true;
    line = "none pushed; the system's resolver is unchanged";
  } else if (ResolvedClient resolved(askResolved ? QDBusConnection::systemBus()
                                                 : QDBusConnection(QString()));
             askResolved && resolved.Runs()) {
    outcome.applied = resolved.Apply(linkIndex, plan, error);
    line = "systemd-resolved, link " + plan.device + ": " + PlanText(plan, true);
  } else if (const auto program = FirstExecutable(system.resolvconfCandidates)) {
    outcome.applied = ResolvconfProgram(*program, system.stateFolder).Apply(plan, error);
    // Only these two ways start a watch, because resolved drops a link's settings by itself when
    // the link disappears.
    outcome.needsWatch = outcome.applied;
    line = *program + ", record " + plan.device + ".quelin: " + PlanText(plan);
  } else {
    outcome.applied = ResolvConfFile(system.resolvConf, system.stateFolder).Apply(plan, error);
    outcome.needsWatch = outcome.applied;
    line = system.resolvConf.string() + " rewritten, the old file kept in " +
           system.stateFolder.string() + ": " + PlanText(plan);
  }
  if (!outcome.applied)
    line += " failed (" + error + "); lookups still go to the local network's servers";

  // Runs even when no servers were pushed. A failed block marks the whole apply as failed, while
  // any DNS change made above stays in place.
  if (plan.BlocksIpv6()) {
    std::string blockError;
    if (Ipv6Block(system.ipCandidates, system.ipv6Routes, system.stateFolder)
            .Apply(plan.device, blockError)) {
      outcome.needsWatch = true;
      line += "; IPv6 blocked beside the IPv4-only default route";
    } else {
      outcome.applied = false;
      line += "; IPv6 could not be blocked: " + blockError;
    }
  }
  if (!plan.dropped.empty())
    line += "; refused: " + Joined(plan.dropped, ", ");
  outcome.logLine = kLinePrefix + line;
  return outcome;
}

std::string RemoveTunnelDns(const std::string& device, const TunnelDnsSystem& system) {
  // A refused name returns before the lock is taken, so nothing is undone.
  if (!IsDeviceName(device))
    return std::string(kLinePrefix) + "the tunnel device \"" + device + "\" is unknown";
  const StateLock lock(system.stateFolder);
  if (!lock.Error().empty())
    return kLinePrefix + lock.Error();
  std::vector<std::string> notes = UndoLocked(device, system);
  // resolved has forgotten a link that is gone; one that is still there is reverted.
  if (const int linkIndex = static_cast<int>(if_nametoindex(device.c_str()));
      system.useResolved && linkIndex != 0 && SystemBusMayExist()) {
    ResolvedClient resolved(QDBusConnection::systemBus());
    if (resolved.Runs()) {
      resolved.Revert(linkIndex);
      notes.push_back("systemd-resolved link " + device + " reverted");
    }
  }
  return kLinePrefix + (notes.empty() ? "nothing to take back" : Joined(notes, "; "));
}

}  // namespace quelin
