#include "platform/file_stamp.h"

#include <cerrno>

namespace quelin {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b) {
  if (a.missing || b.missing)
    return a.missing == b.missing;
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

FileStamp StampOf(const struct stat& status) {
  FileStamp stamp;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
  return stamp;
}

std::optional<FileStamp> StampOfPath(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0)
    return StampOf(status);
  if (errno == ENOENT || errno == ENOTDIR) {
    FileStamp missing;
    missing.missing = true;
    return missing;
  }
  return std::nullopt;
}

timespec FileClockNow() {
  // The coarse clock is the one file changes are stamped from (a finer stamp is never earlier).
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool ShowsEveryLaterChange(const FileStamp& stamp, const timespec& clockBefore) {
  // Any file that appears makes a missing one show.
  if (stamp.missing)
    return true;
  // Status changes cannot be back-dated, unlike modification times. A stamp on a whole microsecond
  // may come from a filesystem with coarse steps (whole seconds, two seconds on FAT).
  timespec changed = stamp.changed;
  if (changed.tv_nsec % 1000 == 0)
    changed.tv_sec += 2;
  return Earlier(changed, clockBefore);
}

}  // namespace quelin
