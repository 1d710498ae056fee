#pragma once
// A real HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests. It answers one connection at
// a time on its own thread with the response scripted for the request's path (404 for any other),
// then closes the connection. The destructor stops it and joins the thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quelin::testing {

struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, before the body
  std::string body;
  // Announce the whole body's length but send only this many bytes, then close: a cut transfer.
  std::optional<std::size_t> cutAfter;
  // Read the request, then send nothing until the server stops: a stalled service.
  bool stall = false;
  // Read the request, then answer only once this descriptor is readable (a pipe the test writes
  // to when it wants the answer): a slow service, as slow as the test needs.
  int answerWhenReadable = -1;
  // Send no Content-Length: the body ends where the connection closes, so a client learns its
  // size only while reading it.
  bool announceLength = true;

  static ScriptedResponse Ok(std::string body) {
    ScriptedResponse response;
    response.body = std::move(body);
    return response;
  }
  static ScriptedResponse Status(int status, std::string reason, std::string body = {}) {
    ScriptedResponse response = Ok(std::move(body));
    response.status = status;
    response.reason = std::move(reason);
    return response;
  }
  static ScriptedResponse CutOff(std::string body, std::size_t sentBytes) {
    ScriptedResponse response = Ok(std::move(body));
    response.cutAfter = sentBytes;
    return response;
  }
  static ScriptedResponse Unannounced(std::string body) {
    ScriptedResponse response = Ok(std::move(body));
    response.announceLength = false;
    return response;
  }
  static ScriptedResponse Stalled() {
    ScriptedResponse response;
    response.stall = true;
    return response;
  }
};

// A pipe that held responses wait on (answerWhenReadable): the service answers them only once the
// test opens the gate, and at once from then on. It must outlive the requests it holds.
class AnswerGate {
 public:
  AnswerGate();
  ~AnswerGate();
  AnswerGate(const AnswerGate&) = delete;
  AnswerGate& operator=(const AnswerGate&) = delete;

  ScriptedResponse Hold(ScriptedResponse response) const;
  void Open();

 private:
  int read_ = -1;
  int write_ = -1;
};

struct RecordedRequest {
  std::string requestLine;                     // "GET /serverstxt.php HTTP/1.1"
  std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Script(const std::string& path, ScriptedResponse response);

  std::uint16_t port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> Requests() const;

 private:
  void Run();
  void Serve(int connection);
  bool WaitReadable(int fd) const;  // false when the server is stopping

  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> responses_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace quelin::testing
