#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/http.h"
#include "platform/http_exchange.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quelin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a request looks at its cancel flag while the helper works.
constexpr milliseconds kCancelTick{50};
// Beyond the request's total time-out: the helper's start (it loads the HTTP library) and its
// answer. The helper keeps the time-outs itself; this bounds a helper that does not.
constexpr milliseconds kHelperMargin{3000};
// What an answer holds besides its body: the format, numbers, a status line, a message.
constexpr std::size_t kAnswerOverhead = 256 * 1024;
// A helper sent SIGKILL ends at once; the bound only keeps a stuck kernel from holding a request.
constexpr std::chrono::seconds kReapBound{10};

HttpResponse Failure(std::string error) {
  HttpResponse response;
  response.error = std::move(error);
  return response;
}

std::string DescribeEnd(const std::optional<int>& exitCode) {
  if (!exitCode)
    return "it did not end";
  // As the shell reports it: above 128, the signal that ended it.
  if (*exitCode > 128)
    return "it was ended by signal " + std::to_string(*exitCode - 128);
  return "it exited with code " + std::to_string(*exitCode);
}

// Ends and reaps the helper on every way out of a request.
class HelperEnd {
 public:
  explicit HelperEnd(Process& helper) : helper_(helper) {}
  ~HelperEnd() {
    if (!helper_.HasEnded()) {
      helper_.Signal(SIGKILL);
      helper_.WaitForExit(kReapBound);
    }
  }
  HelperEnd(const HelperEnd&) = delete;
  HelperEnd& operator=(const HelperEnd&) = delete;

 private:
  Process& helper_;
};

class HelperHttp final : public IHttp {
 public:
  explicit HelperHttp(std::string program)
      : program_(std::move(program)), named_("The web request helper " + program_) {}

  HttpResponse Get(const std::string& url, const HttpLimits& limits) override {
    const Clock::time_point deadline = Clock::now() + limits.totalTimeout + kHelperMargin;
    ProcessSpec spec;
    spec.program = program_;
    spec.endWithClient = true;
    std::string error;
    const std::unique_ptr<Process> helper = Process::Start(spec, error);
    if (!helper)
      return Failure("The web request helper could not be started. " + error);
    const HelperEnd end(*helper);

    // The address goes over the standard input: a command line is open to every user, and an
    // address may carry a password. A request fits the pipe's buffer, so the write never waits
    // on a helper that does not read; one that has gone shows below as an answer missing.
    const std::string request = EncodeHttpRequest(url, limits);
    fcntl(helper->InputWriter(), F_SETFL, O_NONBLOCK);
    if (!helper->Write(request.data(), request.size()) && errno == EAGAIN) {
      return Failure("The address is too long for a web request (" + std::to_string(url.size()) +
                     " characters)");
    }
    helper->CloseInputWriter();

    std::string answer;
    ChildOutputPipe output(helper->OutputReader(), helper->ExitWatch());
    char buffer[64 * 1024];
    for (;;) {
      if (limits.cancel && limits.cancel->load())
        return Failure("The request to " + HostOfAddress(url) + " was cancelled");
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left <= milliseconds::zero())
        return Failure(named_ + " did not answer within the request's time-out and was ended");
      const long count = output.Read(buffer, sizeof buffer, std::min(kCancelTick, left));
      if (count == 0)
        break;
      if (count < 0) {
        if (errno == ETIMEDOUT)
          continue;
        return Failure(named_ + " could not be read: " + std::strerror(errno));
      }
      if (answer.size() + static_cast<std::size_t>(count) > limits.maxBodyBytes + kAnswerOverhead)
        return Failure(named_ + " gave a larger answer than the request allows and was ended");
      answer.append(buffer, static_cast<std::size_t>(count));
    }
    // Its output has ended: the helper is exiting.
    helper->WaitForExit(std::max(
        milliseconds::zero(), std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
    std::optional<HttpResponse> response = DecodeHttpResponse(answer);
    if (!response) {
      return Failure(named_ + " ended without a usable answer (" + DescribeEnd(helper->ExitCode()) +
                     ")");
    }
    return std::move(*response);
  }

 private:
  const std::string program_;
  const std::string named_;
};

}  // namespace

std::unique_ptr<IHttp> CreateHelperHttp(std::string program) {
  return std::make_unique<HelperHttp>(std::move(program));
}

std::unique_ptr<IHttp> CreateHttp() {
  return CreateHelperHttp(WebRequestHelperPath());
}

}  // namespace quelin
