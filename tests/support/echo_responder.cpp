// A TCP echo of the tests' own, run inside a network namespace the test made:
//   echo_responder <IPv4 address> <port>
// It listens on the address, bound to the device that holds it, so that only connections that
// arrive through that device are taken: a packet for the address that came in on another device
// is refused, although the kernel would accept it there. It prints "ready" once it listens,
// answers the first line of one connection with "echo " and that line, and ends.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The name of the device that holds the address, or empty.
std::string DeviceHolding(const in_addr& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return {};
  std::string device;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr) {
      device = entry->ifa_name;
      break;
    }
  }
  freeifaddrs(list);
  return device;
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const int port = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc != 3 || inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: echo_responder <IPv4 address> <port>\n");
    return 2;
  }
  local.sin_port = htons(static_cast<uint16_t>(port));
  const std::string device = DeviceHolding(local.sin_addr);
  if (device.empty()) {
    std::fprintf(stderr, "echo_responder: no device holds %s\n", argv[1]);
    return 1;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  if (listener < 0 ||
      setsockopt(listener, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                 static_cast<socklen_t>(device.size())) != 0 ||
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener, 1) != 0)
    return Fail("echo_responder");
  std::printf("ready\n");
  std::fflush(stdout);

  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0)
    return Fail("echo_responder: accept");
  std::string line;
  char byte = 0;
  while (line.size() < 1024 && read(peer, &byte, 1) == 1 && byte != '\n')
    line += byte;
  const std::string answer = "echo " + line + "\n";
  if (write(peer, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
    return Fail("echo_responder: write");
  close(peer);
  close(listener);
  return 0;
}
