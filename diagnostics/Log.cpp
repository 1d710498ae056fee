#include "diagnostics/Log.h"

#include <bit>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "diagnostics/time_stamp.h"
#include "platform/paths.h"

namespace quelin {

// The file holds UTF-16LE; char16_t text is written as it sits in memory.
static_assert(std::endian::native == std::endian::little, "the log writes char16_t as UTF-16LE");

namespace {

std::mutex& LogLock() {
  // Never destroyed: threads that outlive the window (an engine's monitor) may still log.
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

const std::string& LogFilePath() {
  // The whole path, however long: a cut one would name a different file.
  static const std::string path = LogFolder() + "log.txt";
  return path;
}

class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {}
  ~OpenFile() {
    if (fd_ >= 0)
      close(fd_);  // also lets go of the flock
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

void WritePiece(int fd, std::u16string_view piece) {
  // The count written is not checked: a short write loses part of a line, as any failure does.
  [[maybe_unused]] const ssize_t written = write(fd, piece.data(), piece.size() * sizeof(char16_t));
}

void AppendLine(const std::string& path, std::u16string_view message, LocalTimeSource now) {
  const std::lock_guard<std::mutex> hold(LogLock());
  const OpenFile file(path);
  // Another copy of the client holding the file: its line goes in whole, ours is dropped.
  if (file.fd() < 0 || flock(file.fd(), LOCK_EX | LOCK_NB) != 0)
    return;
  const std::u16string stamp = FormatTimeStamp(now());
  if (lseek(file.fd(), 0, SEEK_END) < 0)
    return;
  WritePiece(file.fd(), u"[");
  WritePiece(file.fd(), stamp);
  WritePiece(file.fd(), u"] ");
  WritePiece(file.fd(), message);
  WritePiece(file.fd(), u"\r\n");
}

}  // namespace

void CreateLogLock() {
  LogLock();
}

void DestroyLogLock() {}

void WriteLogLineTo(const std::string& path, std::u16string_view message, LocalTimeSource now) {
  try {
    AppendLine(path, message, now);
  } catch (...) {
    // Out of memory while stamping: the line is lost and the caller carries on.
  }
}

void WriteLog(std::u16string_view message) {
  try {
    AppendLine(LogFilePath(), message, CurrentLocalTime);
  } catch (...) {
    // As above; the file's name itself could not be formed.
  }
}

}  // namespace quelin
