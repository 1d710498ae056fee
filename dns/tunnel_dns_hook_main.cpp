// quelin-tunnel-dns: openvpn's route-up and down script for the client's tunnels (installed with
// the client, root's own). route-up gives the pushed name servers to the system and starts a
// watch; down takes them back. The watch waits for openvpn itself to end and takes back what is
// still there, so that a killed openvpn (or one that dropped its privileges before its down
// script) leaves nothing behind.
//
// openvpn passes no environment of its own to scripts: everything comes from the variables it
// sets (script_type, dev, foreign_option_<n>, redirect_gateway, ...); the system bus is the
// standard one unless DBUS_SYSTEM_BUS_ADDRESS names another.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dns/resolvconf_program.h"
#include "dns/tunnel_dns.h"

#ifndef QUELIN_TUNNEL_DNS_STATE_FOLDER
#error "QUELIN_TUNNEL_DNS_STATE_FOLDER must name the folder of the kept files"
#endif

namespace quelin {
namespace {

// The watch's descriptors: openvpn's process handle and its claim (see ClaimWatch).
constexpr int kWatchedProcessFd = 3;
constexpr int kWatchClaimFd = 4;
constexpr int kFirstFreeFd = 10;
constexpr const char* kWatchArgument = "--watch";

TunnelDnsSystem System() {
  TunnelDnsSystem system;
  system.stateFolder = QUELIN_TUNNEL_DNS_STATE_FOLDER;
  return system;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One watch per openvpn and device, however often route-up runs (each reconnection runs it): the
// watch holds a lock on a file named after them for its whole life.
int ClaimWatch(const std::string& device) {
  const std::string path = std::string(QUELIN_TUNNEL_DNS_STATE_FOLDER) + "/watch-" +
                           NetworkNamespaceId() + "-" + device + "-" + std::to_string(getppid());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A fresh copy of this program, detached, with nothing of openvpn's but a handle on openvpn
// itself: it must hold neither openvpn's output pipe (which would keep the client waiting for the
// run's end) nor its tun device (which would keep the tunnel alive).
void StartWatch(const std::string& device) {
  const int claim = ClaimWatch(device);
  if (claim < 0)
    return;  // this openvpn is watched already
  const int openvpn = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
  if (openvpn < 0) {
    Say("Tunnel name servers: cannot watch openvpn (" + std::string(std::strerror(errno)) +
        "); a killed openvpn leaves them until the next start");
    close(claim);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Out of the way of the low numbers first, then into their places.
    const int watched = fcntl(openvpn, F_DUPFD, kFirstFreeFd);
    const int held = fcntl(claim, F_DUPFD, kFirstFreeFd);
    const int null = open("/dev/null", O_RDWR);
    if (watched < 0 || held < 0 || null < 0)
      _exit(1);
    for (int fd = 0; fd <= 2; ++fd)
      dup2(null, fd);
    if (dup2(watched, kWatchedProcessFd) < 0 || dup2(held, kWatchClaimFd) < 0)
      _exit(1);
    close_range(kWatchClaimFd + 1, ~0U, 0);
    setsid();
    execl("/proc/self/exe", "quelin-tunnel-dns", kWatchArgument, device.c_str(),
          static_cast<char*>(nullptr));
    _exit(1);
  }
  close(openvpn);
  close(claim);
}

// Removes the claim's file: the openvpn it names has ended.
void DropClaim() {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(kWatchClaimFd);
  if (readlink(link.c_str(), path, sizeof path - 1) > 0)
    unlink(path);
}

int Watch(const std::string& device) {
  pollfd openvpn{kWatchedProcessFd, POLLIN, 0};
  int ready;
  while ((ready = poll(&openvpn, 1, -1)) < 0 && errno == EINTR) {
  }
  // Without a handle on openvpn there is no telling when it ends: better nothing than too early.
  if (ready < 0 || (openvpn.revents & POLLNVAL))
    return 1;
  TunnelDnsSystem system = System();
  system.useResolved = false;
  RemoveTunnelDns(device, system);
  DropClaim();
  return 0;
}

int RunScript(int argc, char** argv) {
  const char* type = std::getenv("script_type");
  const std::string scriptType = type ? type : "";
  if (scriptType != "route-up" && scriptType != "down") {
    std::fprintf(stderr, "quelin-tunnel-dns runs as openvpn's route-up and down script\n");
    return 2;
  }
  // QtDBus needs an application object for its connections.
  QCoreApplication application(argc, argv);
  const TunnelDnsPlan plan = ReadPushedOptions([](const char* name) { return std::getenv(name); });
  if (scriptType == "down") {
    Say(RemoveTunnelDns(plan.device, System()));
    return 0;
  }
  const TunnelDnsOutcome outcome = ApplyTunnelDns(plan, System());
  Say(outcome.logLine);
  if (outcome.needsWatch)
    StartWatch(plan.device);
  return outcome.applied ? 0 : 1;
}

}  // namespace
}  // namespace quelin

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], quelin::kWatchArgument) == 0)
    return quelin::Watch(argv[2]);
  return quelin::RunScript(argc, argv);
}
