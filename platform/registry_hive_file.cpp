#include "platform/registry_hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

namespace quelin {
namespace {

// Writers hold the lock for milliseconds; a holder that stays longer is stuck, not busy.
constexpr auto kLockWait = std::chrono::seconds(10);

bool IsDenied(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string ErrorText(int error) {
  if (error == ETIMEDOUT)
    return "another writer held its lock for 10 seconds";
  return std::error_code(error, std::generic_category()).message();
}

std::filesystem::path WithSuffix(const std::filesystem::path& file, const std::string& suffix) {
  std::filesystem::path result = file;
  result += suffix;
  return result;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the error close gives, which may be the first sign of a failed write.
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// An flock on the lock file beside the hive; closing the descriptor drops it, and the kernel drops
// it when the holder dies.
class HiveLock {
 public:
  // 0, or the errno of what failed (ETIMEDOUT when the wait ran out).
  int Acquire(const std::filesystem::path& path) {
    // Never through a link: one put in its place must not make us create or hold another file.
    fd_.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() < 0)
      return errno;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR)
        continue;
      if (errno != EWOULDBLOCK)
        return errno;
      if (std::chrono::steady_clock::now() >= deadline)
        return ETIMEDOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

 private:
  Descriptor fd_;
};

// Creates the missing folders of path with mode (not narrowed by the umask). 0 or an errno
// (ENOTDIR when an existing part is not a folder). Existing folders, and links to folders, are
// used as they are; only a folder this call made gets its mode, through a descriptor opened
// without following links, so a link put in its place is never changed through.
int MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  Descriptor parent(open(folder.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0)
    return errno;
  for (const auto& part : folder.relative_path()) {
    if (part.empty() || part == ".")
      continue;
    const char* name = part.c_str();
    const bool made = mkdirat(parent.get(), name, mode) == 0;
    if (!made && errno != EEXIST)
      return errno;
    Descriptor current(
        openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0)));
    if (current.get() < 0)
      return errno;
    if (made && fchmod(current.get(), mode) != 0)
      return errno;
    parent.Reset(current.Release());
  }
  return 0;
}

int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

HiveFile::HiveFile(std::filesystem::path file, RegRoot root, RegistryNoticeSink notice,
                   HiveAccess access)
    : file_(std::move(file)),
      root_(root),
      notice_(access == HiveAccess::ReadOnly ? nullptr : std::move(notice)),
      access_(access) {}

HiveFile::ReadOutcome HiveFile::Read(RegParseResult& parsed, FileStamp& stamp) {
  // Non-blocking, so that a pipe put in the file's place cannot stall the start.
  Descriptor fd(open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    stamp = FileStamp{};
    stamp.missing = true;
    if (error == ENOENT || error == ENOTDIR)
      return ReadOutcome::Missing;
    if (!IsDenied(error))
      Notify("Registry: cannot read " + file_.string() + ": " + ErrorText(error));
    return ReadOutcome::Unreadable;
  }
  // A folder, device or pipe is no hive, and a device may never end.
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    Notify("Registry: cannot read " + file_.string() + ": it is not a regular file");
    return ReadOutcome::Unreadable;
  }
  stamp = StampOf(status);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      Notify("Registry: cannot read " + file_.string() + ": " + ErrorText(errno));
      return ReadOutcome::Unreadable;
    }
    if (got == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  parsed = ParseRegFile(text, root_);
  return parsed.ok() ? ReadOutcome::Parsed : ReadOutcome::Damaged;
}

RegResult HiveFile::Load(std::shared_ptr<const RegHive>& hive) {
  // Read before the file is looked at, so that a change made after it shows in the stamp.
  const timespec clockBefore = FileClockNow();
  if (const std::optional<FileStamp> now = StampOfPath(file_)) {
    std::lock_guard guard(keptMutex_);
    if (kept_ && kept_->stamp == *now) {
      hive = kept_->hive;
      return kRegSuccess;
    }
  }
  RegParseResult parsed;
  FileStamp stamp;
  switch (Read(parsed, stamp)) {
    case ReadOutcome::Parsed:
      hive = std::make_shared<const RegHive>(std::move(parsed.hive));
      Keep(stamp, hive, clockBefore);
      return kRegSuccess;
    case ReadOutcome::Missing:
      hive = std::make_shared<const RegHive>();
      Keep(stamp, hive, clockBefore);
      return kRegSuccess;
    case ReadOutcome::Unreadable:
      return kRegAccessDenied;
    case ReadOutcome::Damaged:
      hive = std::make_shared<const RegHive>();
      if (access_ == HiveAccess::ReadOnly)
        return kRegSuccess;
      break;
  }
  // Moving the file aside must not race a writer of another process, so it happens under the
  // lock, on the file as it is then.
  std::lock_guard guard(mutex_);
  HiveLock lock;
  if (const int error = lock.Acquire(WithSuffix(file_, ".lock")); error != 0) {
    ReportNotMoved(parsed, error);
    return kRegSuccess;
  }
  const ReadOutcome now = Read(parsed, stamp);
  if (now == ReadOutcome::Unreadable)
    return kRegAccessDenied;
  if (now == ReadOutcome::Parsed)
    hive = std::make_shared<const RegHive>(std::move(parsed.hive));
  if (now == ReadOutcome::Damaged)
    SetAside(parsed);
  return kRegSuccess;
}

RegResult HiveFile::Update(const std::function<bool(RegHive&)>& change) {
  if (access_ == HiveAccess::ReadOnly)
    return kRegAccessDenied;
  std::lock_guard guard(mutex_);
  const mode_t folderMode = root_ == RegRoot::CurrentUser ? 0700 : 0755;
  if (const int error = MakeFolders(file_.parent_path(), folderMode); error != 0) {
    return Failure("create the folder of", error);
  }
  HiveLock lock;
  if (const int error = lock.Acquire(WithSuffix(file_, ".lock")); error != 0) {
    return Failure("lock", error);
  }
  // Renaming over a read-only file would succeed; the file's own mode says it is not to change.
  if (faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    return Failure("write", errno);
  }
  RegHive hive;
  RegParseResult parsed;
  FileStamp stamp;
  switch (Read(parsed, stamp)) {
    case ReadOutcome::Parsed:
      hive = std::move(parsed.hive);
      break;
    case ReadOutcome::Missing:
      break;
    case ReadOutcome::Unreadable:
      return kRegAccessDenied;
    case ReadOutcome::Damaged:
      if (!SetAside(parsed))
        return kRegAccessDenied;
      break;
  }
  if (!change(hive))
    return kRegSuccess;
  const RegResult saved = Save(hive);
  // The saved file was changed just now, so its stamp would not show the next change in time.
  if (saved == kRegSuccess)
    Forget();
  return saved;
}

void HiveFile::Keep(const FileStamp& stamp, std::shared_ptr<const RegHive> hive,
                    const timespec& clockBefore) {
  if (!ShowsEveryLaterChange(stamp, clockBefore)) {
    Forget();
    return;
  }
  std::lock_guard guard(keptMutex_);
  kept_ = KeptContent{stamp, std::move(hive)};
}

void HiveFile::Forget() {
  std::lock_guard guard(keptMutex_);
  kept_.reset();
}

bool HiveFile::SetAside(const RegParseResult& damaged) {
  const std::filesystem::path base = WithSuffix(file_, ".damaged-" + TimeStamp());
  std::filesystem::path aside = base;
  std::error_code ignored;
  for (int n = 2; std::filesystem::exists(aside, ignored); ++n) {
    aside = WithSuffix(base, "-" + std::to_string(n));
  }
  if (rename(file_.c_str(), aside.c_str()) != 0) {
    ReportNotMoved(damaged, errno);
    return false;
  }
  ReportDamaged(damaged, "it was moved to " + aside.string() + " and the settings start empty");
  return true;
}

void HiveFile::ReportDamaged(const RegParseResult& damaged, const std::string& outcome) {
  Notify("Registry: " + file_.string() + " is damaged (line " + std::to_string(damaged.errorLine) +
         ": " + damaged.error + "); " + outcome);
}

void HiveFile::ReportNotMoved(const RegParseResult& damaged, int error) {
  ReportDamaged(damaged, "it could not be moved aside (" + ErrorText(error) +
                             "), so its settings are ignored and it is left as it is");
}

RegResult HiveFile::Save(const RegHive& hive) {
  mode_t mode = 0600;
  if (root_ == RegRoot::LocalMachine) {
    struct stat current {};
    mode = stat(file_.c_str(), &current) == 0 ? current.st_mode & 07777 : 0644;
  }
  const std::filesystem::path temp = WithSuffix(file_, ".tmp");
  const std::string text = FormatRegFile(hive, root_);
  Descriptor fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  int error = fd.get() < 0 ? errno : 0;
  if (error == 0 && fchmod(fd.get(), mode) != 0)
    error = errno;
  if (error == 0)
    error = WriteAll(fd.get(), text);
  if (error == 0 && fsync(fd.get()) != 0)
    error = errno;
  if (error == 0 && fd.Close() != 0)
    error = errno;
  if (error == 0 && rename(temp.c_str(), file_.c_str()) != 0)
    error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return Failure("write", error);
  }
  // The rename is only durable once the folder is on disk too: the working folder for a file
  // named without one.
  const std::filesystem::path folderPath = file_.has_parent_path() ? file_.parent_path() : ".";
  Descriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || fsync(folder.get()) != 0)
    return Failure("write", errno);
  return kRegSuccess;
}

RegResult HiveFile::Failure(const std::string& what, int error) {
  if (IsDenied(error))
    return kRegAccessDenied;
  Notify("Registry: could not " + what + " " + file_.string() + ": " + ErrorText(error));
  return kRegWriteFault;
}

void HiveFile::Notify(const std::string& line) {
  std::lock_guard guard(noticeMutex_);
  if (line == lastNotice_ || !notice_)
    return;
  lastNotice_ = line;
  notice_(line);
}

}  // namespace quelin
