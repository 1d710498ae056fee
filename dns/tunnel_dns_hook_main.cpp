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
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dns/tunnel_dns.h"

#ifndef QUELIN_TUNNEL_DNS_STATE_FOLDER
#error "QUELIN_TUNNEL_DNS_STATE_FOLDER must name the folder of the kept files"
#endif

namespace quelin {
namespace {

constexpr int kWatchedProcessFd = 3;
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

// A fresh copy of this program, detached, with nothing of openvpn's but a handle on openvpn
// itself: it must hold neither openvpn's output pipe (which would keep the client waiting for the
// run's end) nor its tun device (which would keep the tunnel alive).
void StartWatch(const std::string& device) {
  const int openvpn = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
  if (openvpn < 0) {
    Say("Tunnel name servers: cannot watch openvpn (" + std::string(std::strerror(errno)) +
        "); a killed openvpn leaves them until the next start");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(openvpn, kWatchedProcessFd) < 0)
      _exit(1);
    for (int fd = 0; fd <= 2; ++fd)
      dup2(null, fd);
    close_range(kWatchedProcessFd + 1, ~0U, 0);
    setsid();
    execl("/proc/self/exe", "quelin-tunnel-dns", kWatchArgument, device.c_str(),
          static_cast<char*>(nullptr));
    _exit(1);
  }
  close(openvpn);
}

int Watch(const std::string& device) {
  pollfd openvpn{kWatchedProcessFd, POLLIN, 0};
  while (poll(&openvpn, 1, -1) < 0 && errno == EINTR) {
  }
  TunnelDnsSystem system = System();
  system.useResolved = false;
  RemoveTunnelDns(device, system);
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
