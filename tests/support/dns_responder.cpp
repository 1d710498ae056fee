// A name server of the tests' own, run inside a network namespace the test made:
//   dns_responder <name> <IPv4 address>
// It answers UDP queries on port 53 of every address: an A query for <name> with the address,
// any other query for <name> with no records, and every other name with "no such name". It
// prints "ready" once it listens and runs until it is killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint8_t kNoSuchName = 3;

// The query's name in lower case with dots, and the offset just past it; 0 when malformed.
std::size_t ReadName(const unsigned char* packet, std::size_t size, std::string& name) {
  std::size_t at = kHeaderSize;
  while (at < size && packet[at] != 0) {
    const std::size_t length = packet[at++];
    if (length > 63 || at + length > size)
      return 0;
    if (!name.empty())
      name += '.';
    for (std::size_t i = 0; i < length; ++i)
      name += static_cast<char>(std::tolower(packet[at + i]));
    at += length;
  }
  return at < size ? at + 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  in_addr address{};
  if (argc != 3 || inet_pton(AF_INET, argv[2], &address) != 1) {
    std::fprintf(stderr, "usage: dns_responder <name> <IPv4 address>\n");
    return 2;
  }
  const std::string known = argv[1];
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(53);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("dns_responder");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    unsigned char packet[512];
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    const ssize_t got =
        recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (got < static_cast<ssize_t>(kHeaderSize) || packet[4] != 0 || packet[5] != 1)
      continue;
    std::string name;
    const std::size_t end = ReadName(packet, static_cast<std::size_t>(got), name);
    if (end == 0 || end + 4 > static_cast<std::size_t>(got))
      continue;
    const std::uint16_t type = static_cast<std::uint16_t>(packet[end] << 8 | packet[end + 1]);
    const std::uint16_t klass = static_cast<std::uint16_t>(packet[end + 2] << 8 | packet[end + 3]);
    const bool answers = name == known && type == kTypeA && klass == kClassIn;
    std::string reply(reinterpret_cast<const char*>(packet), end + 4);  // header and question
    reply[2] = static_cast<char>(0x84 | (packet[2] & 0x01));            // response, authoritative
    reply[3] = static_cast<char>(name == known ? 0 : kNoSuchName);
    reply[6] = 0;
    reply[7] = answers ? 1 : 0;
    for (std::size_t i = 8; i < kHeaderSize; ++i)
      reply[i] = 0;
    if (answers) {
      const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      reply.append(reinterpret_cast<const char*>(record), sizeof record);
      reply.append(reinterpret_cast<const char*>(&address), sizeof address);
    }
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
  }
}
