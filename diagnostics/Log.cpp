#include "diagnostics/Log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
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

// Only the owner may read it: it holds openvpn's whole output. A link at its path is not followed
// (it may name any file of ours), and a named pipe there is not waited on for a reader: both lose
// the line. O_NONBLOCK only concerns that open; writes to a regular file ignore it.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                 0600)) {}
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
  // The clock is read only once the lock is found taken.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK || !wait)
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline)
      deadline = now + kFileLockWait;
    else if (now >= *deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Most lines fit a buffer of this many units on the stack; a longer one gets one of its own.
constexpr std::size_t kShortLine = 512;

// The whole line in one buffer, so that it reaches the file in one write: another writer's line
// can then never land inside it, and a line costs one system call instead of five.
void WriteLine(int fd, std::u16string_view stamp, std::u16string_view message) {
  constexpr std::u16string_view kOpen = u"[", kClose = u"] ", kEnd = u"\r\n";
  const std::size_t length =
      kOpen.size() + stamp.size() + kClose.size() + message.size() + kEnd.size();
  std::array<char16_t, kShortLine> shortLine;
  std::u16string longLine;
  char16_t* const line =
      length <= shortLine.size() ? shortLine.data() : (longLine.resize(length), longLine.data());
  char16_t* end = line;
  for (const std::u16string_view piece : {kOpen, stamp, kClose, message, kEnd})
    end = std::copy(piece.begin(), piece.end(), end);
  // The count written is not checked: a short write loses part of a line, as any failure does.
  [[maybe_unused]] const ssize_t written = write(fd, line, length * sizeof(char16_t));
}

// Lines come many to a second; the stamp's text is formed once for each second. Guarded by the
// log lock.
const std::u16string& StampOf(const std::tm& time) {
  static auto* const last = new std::pair<std::tm, std::u16string>{};  // as the lock: never freed
  const std::tm& seen = last->first;
  if (last->second.empty() || seen.tm_sec != time.tm_sec || seen.tm_min != time.tm_min ||
      seen.tm_hour != time.tm_hour || seen.tm_mday != time.tm_mday || seen.tm_mon != time.tm_mon ||
      seen.tm_year != time.tm_year || seen.tm_isdst != time.tm_isdst) {
    *last = {time, FormatTimeStamp(time)};
  }
  return last->second;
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
  // Appending: every write goes to the end as the file is then, with no seek of its own.
  const std::u16string& stamp = StampOf(now());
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

const std::string& LogFilePath() {
  // The whole path, however long: a cut one would name a different file.
  static const std::string path = LogFolder() + "log.txt";
  return path;
}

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
