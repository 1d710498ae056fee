// The client's web requests through quelin-fetch: the exchange with the helper, what a request
// makes of a helper that fails, and a cancelled request. The requests themselves are tested where
// the client uses them (the server list), through the same helper.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/http_exchange.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_requests.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::ScriptedResponse;
using testing::TempDir;

std::string AllByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value)
    bytes += static_cast<char>(value);
  return bytes + "3:a,b,";  // and what looks like the framing itself
}

std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != dirfd(folder))
      open.insert(entry->d_name);
  }
  closedir(folder);
  return open;
}

// No child of this process is left, running or unreaped.
bool NoChildLeft() {
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string WriteScript(const TempDir& folder, const std::string& name, const std::string& body,
                        mode_t mode = 0755) {
  const std::string path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), mode);
  return path;
}

TEST(HostOfAddress, NamesTheHostAndPortWithoutCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/serverstxt.php", "127.0.0.1:8080"},
      {"https://user:secret@www.example.com/a?b=c", "www.example.com"},
      {"http://a@b:pw@host.example:81/", "host.example:81"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"http://[::1]/", "[::1]"},
      {"host.example/path", "host.example"},
      {"http://host.example?query", "host.example"},
      {"http:///path", "unusable address"},
      {"http://[::1/", "unusable address"},
      {"http://host:port/", "unusable address"},
  };
  for (const auto& [url, host] : cases)
    EXPECT_EQ(HostOfAddress(url), host) << url;
}

TEST(HttpExchange, CarriesAnyBytesAndRefusesAnythingElse) {
  HttpLimits limits;
  limits.connectTimeout = 1500ms;
  limits.totalTimeout = 20s;
  limits.maxBodyBytes = 77;
  const std::string url = "http://u:p@h/" + AllByteValues();
  const auto request = DecodeHttpRequest(EncodeHttpRequest(url, limits));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, url);
  EXPECT_EQ(request->limits.connectTimeout, 1500ms);
  EXPECT_EQ(request->limits.totalTimeout, 20s);
  EXPECT_EQ(request->limits.maxBodyBytes, 77u);

  const HttpResponse sent{true, 200, "HTTP/1.1 200 OK", AllByteValues(), ""};
  const std::string answer = EncodeHttpResponse(sent);
  const auto got = DecodeHttpResponse(answer);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->statusLine, sent.statusLine);
  EXPECT_EQ(got->body, sent.body);
  EXPECT_EQ(got->error, "");

  const std::string refused[] = {
      "",
      answer.substr(0, answer.size() - 1),
      answer + "0:,",
      "garbage",
      "23:quelin-fetch response 1,1:2,1:0,0:,0:,0:,",  // ok neither 0 nor 1
      "23:quelin-fetch response 1,1:1,1:x,0:,0:,0:,",  // status no number
      "22:quelin-fetch request 1,1:u,1:1,1:1,1:1,",    // a request is no answer
      "99999999999999999999:x,",
  };
  for (const std::string& bytes : refused)
    EXPECT_FALSE(DecodeHttpResponse(bytes)) << bytes;
}

TEST(WebRequestHelper, BodiesPassUnchangedAndTheAddressStaysOffTheCommandLine) {
  HttpServer server;
  server.Script("/bytes", ScriptedResponse::Ok(AllByteValues()));
  const HttpResponse response = testing::CreateBuildHttp()->Get(server.BaseUrl() + "/bytes", {});
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, AllByteValues());

  // A stand-in helper that keeps its command line and its input.
  TempDir folder;
  const std::string helper = WriteScript(
      folder, "helper", "tr '\\0' ' ' </proc/$$/cmdline >\"$0.cmdline\"; cat >\"$0.input\"");
  CreateHelperHttp(helper)->Get("http://user:secret@host.example/", {});
  std::ifstream cmdline(helper + ".cmdline");
  const std::string commandLine{std::istreambuf_iterator<char>(cmdline), {}};
  EXPECT_EQ(commandLine.find("secret"), std::string::npos) << commandLine;
  std::ifstream input(helper + ".input");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(input), {}).find("user:secret@host"),
            std::string::npos);
}

TEST(WebRequestHelper, ItsOwnFailuresAreFailedRequestsThatSaySo) {
  struct Case {
    const char* name;
    std::string script;  // empty: no program at all
    std::vector<std::string> errorParts;
    mode_t mode = 0755;
    std::chrono::milliseconds totalTimeout = 30s;
  };
  const Case cases[] = {
      {"missing", "", {"could not be started", "No such file"}},
      {"not executable", "exit 0", {"could not be started", "Permission denied"}, 0644},
      {"exits without answering", "exit 3", {"without a usable answer", "exited with code 3"}},
      {"writes garbage", "echo garbage", {"without a usable answer", "exited with code 0"}},
      {"a cut-off answer",
       "printf '23:quelin-fetch response 1,1:1,3:200,0:,0:,10:abc'",
       {"without a usable answer"}},
      {"killed", "kill -9 $$", {"without a usable answer", "ended by signal 9"}},
      {"never answers", "exec sleep 60", {"did not answer within"}, 0755, 100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string helper = c.script.empty()
                                   ? std::string(folder / "quelin-fetch")
                                   : WriteScript(folder, "quelin-fetch", c.script, c.mode);
    const std::set<std::string> openBefore = OpenDescriptors();
    HttpLimits limits;
    limits.totalTimeout = c.totalTimeout;

    const HttpResponse response =
        CreateHelperHttp(helper)->Get("http://127.0.0.1:9/serverstxt.php", limits);

    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error.find(helper), std::string::npos) << response.error;
    for (const std::string& part : c.errorParts)
      EXPECT_NE(response.error.find(part), std::string::npos) << response.error;
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(OpenDescriptors(), openBefore);
  }
}

TEST(WebRequestHelper, ACancelEndsAStalledTransferAndItsHelper) {
  HttpServer server;
  server.Script("/serverstxt.php", ScriptedResponse::Stalled());
  std::atomic<bool> cancel{false};
  HttpLimits limits;
  limits.totalTimeout = 120s;
  limits.cancel = &cancel;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();

  const HttpResponse response =
      testing::CreateBuildHttp()->Get(server.BaseUrl() + "/serverstxt.php", limits);

  canceller.join();
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.error,
            "The request to 127.0.0.1:" + std::to_string(server.port()) + " was cancelled");
  // Far from the time-out: the request ended on the cancel, not on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace quelin
