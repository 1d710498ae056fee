#pragma once
// The lines a test adds to log.txt beside the test executable. Test processes of one folder run
// side by side under CTest and share that file, so a capture holds an exclusive lock file for its
// lifetime: the lines after its start are then exactly the ones its own test wrote.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/Log.h"
#include "platform/paths.h"

namespace quelin::testing {

class LogCapture {
 public:
  LogCapture()
      : logPath_(ExecutableFolder() + "log.txt"),
        lockFd_(open((ExecutableFolder() + "log-capture.lock").c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0)
      throw std::runtime_error("no log lock");
    CreateLogLock();
    Restart();
  }
  ~LogCapture() { close(lockFd_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Forgets the lines written so far.
  void Restart() { start_ = Bytes().size(); }

  // The messages written since the capture began or restarted, without their time stamps.
  std::vector<std::u16string> Messages() const {
    const std::string bytes = Bytes().substr(start_);
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    std::vector<std::u16string> messages;
    for (std::size_t start = 0, end; (end = text.find(u"\r\n", start)) != std::u16string::npos;
         start = end + 2) {
      const std::u16string line = text.substr(start, end - start);
      const std::size_t stampEnd = line.find(u"] ");
      messages.push_back(stampEnd == std::u16string::npos ? line : line.substr(stampEnd + 2));
    }
    return messages;
  }

 private:
  std::string Bytes() const {
    std::ifstream in(logPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string logPath_;
  int lockFd_;
  std::size_t start_ = 0;
};

}  // namespace quelin::testing
