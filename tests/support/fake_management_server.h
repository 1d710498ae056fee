#pragma once
// openvpn's side of the management socket, for tests: listens on a path, takes the channel's
// connection, sends messages and reads the commands that come back.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace quelin::testing {

class FakeManagementServer {
 public:
  static constexpr std::chrono::seconds kBound{10};

  explicit FakeManagementServer(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
  }
  ~FakeManagementServer() {
    if (client_ >= 0)
      close(client_);
    close(listener_);
  }
  FakeManagementServer(const FakeManagementServer&) = delete;
  FakeManagementServer& operator=(const FakeManagementServer&) = delete;

  // Takes the channel's connection and its first command, which asks for openvpn's state
  // changes; true when both came.
  bool Accept() {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1)
      return false;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0 && ReadLines(1) == std::vector<std::string>{"state on"};
  }

  void Send(const std::string& text) {
    ASSERT_EQ(send(client_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // The next count lines the channel sends, without their LF; fewer when it sends no more within
  // the bound.
  std::vector<std::string> ReadLines(std::size_t count, std::chrono::milliseconds bound = kBound) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      const std::size_t end = received_.find('\n');
      if (end != std::string::npos) {
        lines.push_back(received_.substr(0, end));
        received_.erase(0, end + 1);
        continue;
      }
      pollfd ready{client_, POLLIN, 0};
      char buffer[256];
      if (poll(&ready, 1, static_cast<int>(bound.count())) != 1)
        break;
      const ssize_t got = recv(client_, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    return lines;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  std::string received_;
};

}  // namespace quelin::testing
