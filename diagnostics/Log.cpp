#include "diagnostics/Log.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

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

// Only the owner may read it: it holds openvpn's whole output.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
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

// Another copy of the client holds the file for one line, a fraction of a millisecond; a holder
// that stays longer is not writing, and the lines are dropped after this wait.
constexpr auto kFileLockWait = std::chrono::milliseconds(500);

// Per file, the lines lost to a lock another process kept on it. While it keeps it, lines are
// dropped without waiting again, so that no writer is slowed line after line.
std::map<std::string, unsigned long>& LostLines() {
  static auto* const lost = new std::map<std::string, unsigned long>;  // as the lock: never freed
  return *lost;
}

bool LockFile(int fd, bool wait) {
  const auto deadline = std::chrono::steady_clock::now() + kFileLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK || !wait || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WritePiece(int fd, std::u16string_view piece) {
  // The count written is not checked: a short write loses part of a line, as any failure does.
  [[maybe_unused]] const ssize_t written = write(fd, piece.data(), piece.size() * sizeof(char16_t));
}

void WriteLine(int fd, std::u16string_view stamp, std::u16string_view message) {
  WritePiece(fd, u"[");
  WritePiece(fd, stamp);
  WritePiece(fd, u"] ");
  WritePiece(fd, message);
  WritePiece(fd, u"\r\n");
}

void AppendLine(const std::string& path, std::u16string_view message, LocalTimeSource now) {
  const std::lock_guard<std::mutex> hold(LogLock());
  unsigned long& lost = LostLines()[path];
  const OpenFile file(path);
  if (file.fd() < 0)
    return;
  if (!LockFile(file.fd(), lost == 0)) {
    ++lost;
    return;
  }
  const std::u16string stamp = FormatTimeStamp(now());
  if (lseek(file.fd(), 0, SEEK_END) < 0)
    return;
  if (lost > 0) {
    const std::string notice = std::to_string(lost) +
                               (lost == 1 ? " log line was" : " log lines were") +
                               " lost while another process held log.txt locked";
    WriteLine(file.fd(), stamp, std::u16string(notice.begin(), notice.end()));
    lost = 0;
  }
  WriteLine(file.fd(), stamp, message);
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
