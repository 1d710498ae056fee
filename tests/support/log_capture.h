#pragma once
// The lines a test adds to log.txt beside the test executable. Test processes of one folder run
// side by side under CTest and share that file, so a capture holds an exclusive lock file for its
// lifetime: the lines after its start are then exactly the ones its own test wrote. Tests that
// log without reading the log hold a capture too, so that they keep out of the others' lines.
// Captures of one process share the lock, so a fixture's capture and a test's own can nest.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/Log.h"
#include "platform/paths.h"

namespace quelin::testing {

class LogCapture {
 public:
  LogCapture() : logPath_(ExecutableFolder() + "log.txt") {
    FolderLock::Take();
    CreateLogLock();
    Restart();
  }
  ~LogCapture() { FolderLock::Give(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Forgets the lines written so far.
  void Restart() { start_ = Bytes().size(); }

  // Whether this message was written since the capture began or restarted.
  bool Contains(std::u16string_view message) const {
    const std::vector<std::u16string> messages = Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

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

  // The lock file beside the executable, held while any capture of this process lives.
  class FolderLock {
   public:
    static void Take() {
      std::lock_guard hold(Mutex());
      if (Holders()++ > 0)
        return;
      Fd() = open((ExecutableFolder() + "log-capture.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                  0600);
      if (Fd() < 0 || flock(Fd(), LOCK_EX) != 0) {
        --Holders();
        throw std::runtime_error("no log lock");
      }
    }
    static void Give() {
      std::lock_guard hold(Mutex());
      if (--Holders() == 0)
        close(Fd());
    }

   private:
    static std::mutex& Mutex() {
      static std::mutex mutex;
      return mutex;
    }
    static int& Holders() {
      static int holders = 0;
      return holders;
    }
    static int& Fd() {
      static int fd = -1;
      return fd;
    }
  };

  std::string logPath_;
  std::size_t start_ = 0;
};

}  // namespace quelin::testing
