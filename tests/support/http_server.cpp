/*
 * Serves scripted HTTP responses from one thread. Run waits on the listener and passes each
 * accepted connection to Serve, which reads the head, records the request, picks the response by
 * path and writes it. Script and Requests, called from the test thread, share responses_ and
 * requests_ with the server thread under mutex_. Every wait goes through WaitReadable, which also
 * watches a wake pipe; the destructor sets stopping_ and writes to that pipe, so any wait ends and
 * the thread can be joined.
 */
#include "tests/support/http_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelin::testing {
namespace {

// A head larger than this ends the connection unanswered. The check runs before each read, so up
// to one more buffer may arrive first.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE, which
    // would end the test process.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
      return;  // the client went away, as clients under test may
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

RecordedRequest ParseRequest(const std::string& head) {
  RecordedRequest request;
  std::size_t start = 0;
  for (bool first = true; start < head.size(); first = false) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos)
      end = head.size();
    const std::string line = head.substr(start, end - start);
    start = end + 2;
    if (first) {
      request.requestLine = line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Names are lower-cased and leading spaces are dropped from values, so "Host:  a" gives
    // headers["host"] = "a". A repeated header keeps its last value.
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return request;
}

std::string PathOf(const std::string& requestLine) {
  const std::size_t first = requestLine.find(' ');
  const std::size_t second = requestLine.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos)
    return {};
  // For "GET /x HTTP/1.1" the spaces at 3 and 6 give "/x". Any query string stays part of the
  // path, so a scripted path must include it.
  return requestLine.substr(first + 1, second - first - 1);
}

}  // namespace

AnswerGate::AnswerGate() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  read_ = ends[0];
  write_ = ends[1];
}

AnswerGate::~AnswerGate() {
  // A response still held answers rather than waiting on a descriptor that is gone.
  [[maybe_unused]] const ssize_t opened = write(write_, "x", 1);
  close(read_);
  close(write_);
}

ScriptedResponse AnswerGate::Hold(ScriptedResponse response) const {
  // Open writes one byte that nothing ever reads. From then on the read end stays readable, so
  // every held response, present or later, answers at once.
  response.answerWhenReadable = read_;
  return response;
}

void AnswerGate::Open() {
  if (write(write_, "x", 1) != 1)
    throw std::runtime_error("the answer gate could not be opened");
}

HttpServer::HttpServer() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test HTTP server could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  [[maybe_unused]] const ssize_t woken = write(wakeWrite_, "x", 1);
  thread_.join();
  close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
}

void HttpServer::Script(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(response);
}

std::string HttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpServer::WaitReadable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) < 0)
      continue;  // interrupted by a signal
    // The wake pipe is checked first, so a stop wins even when the watched descriptor is readable
    // too.
    if (fds[1].revents != 0)
      return false;
    if (fds[0].revents != 0)
      return true;
  }
  return false;
}

void HttpServer::Run() {
  while (WaitReadable(listener_)) {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    Serve(connection);
    close(connection);
  }
}

void HttpServer::Serve(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestBytes || !WaitReadable(connection))
      return;
    const ssize_t received = recv(connection, buffer, sizeof(buffer), 0);
    if (received <= 0)
      return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  RecordedRequest request = ParseRequest(head.substr(0, head.find("\r\n\r\n")));
  ScriptedResponse response = ScriptedResponse::Status(404, "Not Found", "no such page");
  {
    std::lock_guard lock(mutex_);
    if (auto found = responses_.find(PathOf(request.requestLine)); found != responses_.end()) {
      // The response is copied while the lock is held, so sending happens without the lock even if
      // Script replaces the entry meanwhile.
      response = found->second;
    }
    requests_.push_back(std::move(request));
  }
  if (response.stall) {
    // The request only waits for the stop and is never answered; Run closes the connection
    // afterwards.
    WaitReadable(wakeRead_);
    return;
  }
  if (response.answerWhenReadable >= 0 && !WaitReadable(response.answerWhenReadable))
    return;
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers)
    out += name + ": " + value + "\r\n";
  if (response.announceLength)
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  SendAll(connection, out.data(), out.size());
  // With cutAfter 10 and a 25-byte body, 10 bytes are sent; a cutAfter past the body's end is
  // capped at the body's size.
  const std::size_t bodyBytes =
      std::min(response.body.size(), response.cutAfter.value_or(response.body.size()));
  SendAll(connection, response.body.data(), bodyBytes);
}

}  // namespace quelin::testing
