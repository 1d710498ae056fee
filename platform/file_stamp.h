#pragma once
// Which file a path names and when it last changed, as stat tells it: enough to know that a file
// read earlier is still, byte for byte, the file that is there now.

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace quelin {

struct FileStamp {
  bool missing = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const FileStamp& a, const FileStamp& b);

FileStamp StampOf(const struct stat& status);
// The stamp of what path names now (a missing file or folder gives the missing stamp); empty when
// stat fails otherwise.
std::optional<FileStamp> StampOfPath(const std::filesystem::path& path);

// The clock the kernel stamps file changes with, read before a file is looked at.
timespec FileClockNow();

// Whether every change made to the file after clockBefore is sure to give it another stamp. Not
// when its last change was too recent: a change within the same tick of the stamping clock, or
// within the same step on a filesystem that keeps whole seconds or two-second steps, would keep
// the stamp it has.
bool ShowsEveryLaterChange(const FileStamp& stamp, const timespec& clockBefore);

}  // namespace quelin
