/*
 * Rewrites /etc/resolv.conf in place for a tunnel and puts it back afterwards. Backups are named
 * resolv-<device>-<device number>-<inode>: ".previous" holds the old text and ".written" holds
 * what was written. Apply first restores any leftover backup for the same device and file, keeps
 * both copies, then rewrites. Restore puts the old text back only while the file still equals the
 * ".written" copy. Otherwise HandOver passes the old text to another tunnel's backup of the same
 * file. The whole-file helpers here are used by the other ways as well.
 */
#include "dns/resolv_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace quelin {

namespace {

// glibc reads at most three name servers and six search domains.
constexpr std::size_t kMaxServers = 3;
constexpr std::size_t kMaxSearchDomains = 6;

// A ".written" copy that exists means a restore is still owed.
constexpr const char* kPreviousExtension = ".previous";
constexpr const char* kWrittenExtension = ".written";

// Uses errno as it stands when called, so it must follow the failing call directly.
std::string SystemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// In place: opened without O_CREAT's replacement, truncated and written, so a bind-mounted file
// stays the mounted one.
bool WriteInPlace(const std::filesystem::path& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // write may take only part of the text: the loop continues from where it stopped, retries on
  // EINTR and fails on 0 or an error.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Synced before closing, and both must succeed, so a true result means the text reached the
  // disk.
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

// "search corp" matches "search". "searching x", a bare "search" and an indented "search" do not.
bool StartsWithWord(const std::string& line, const std::string& word) {
  return line.rfind(word, 0) == 0 && line.size() > word.size() &&
         (line[word.size()] == ' ' || line[word.size()] == '\t');
}

}  // namespace

// text is cleared only after the open succeeds: on a failed open it keeps its old value, on a
// failed read it holds part of the file.
bool ReadWholeFile(const std::filesystem::path& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  text.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  // Created here with mode 0600. WriteInPlace's 0644 applies only to a file it creates, so it
  // finds this one existing and keeps 0600. The rename then replaces the target in one step, and
  // the temporary is unlinked on any failure.
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  close(fd);
  if (!WriteInPlace(temporary, text) || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// With four servers and no pushed domains, three nameserver lines are written. The old file's
// search, domain and options lines follow. Its old nameserver lines and comments are dropped.
std::string TunnelResolvConf(const TunnelDnsPlan& plan, const std::string& previous) {
  std::ostringstream text;
  text << "# Written by Quelin while the tunnel " << plan.device
       << " is up; the previous file comes back when it goes down.\n";
  for (std::size_t i = 0; i < plan.servers.size() && i < kMaxServers; ++i)
    text << "nameserver " << plan.servers[i] << "\n";
  if (!plan.domains.empty()) {
    text << "search";
    for (std::size_t i = 0; i < plan.domains.size() && i < kMaxSearchDomains; ++i)
      text << ' ' << plan.domains[i];
    text << "\n";
  }
  std::istringstream lines(previous);
  for (std::string line; std::getline(lines, line);) {
    // Old search and domain lines are kept only when nothing was pushed, so the file never carries
    // two search lists.
    const bool keptSearch =
        plan.domains.empty() && (StartsWithWord(line, "search") || StartsWithWord(line, "domain"));
    if (StartsWithWord(line, "options") || keptSearch)
      text << line << "\n";
  }
  return text.str();
}

ResolvConfFile::ResolvConfFile(std::filesystem::path file, std::filesystem::path stateFolder)
    : file_(std::move(file)), stateFolder_(std::move(stateFolder)) {}

// stat follows a symlink to the real file, so device 2049 and inode 131 give "-2049-131".
std::string ResolvConfFile::FileSuffix() const {
  struct stat status {};
  if (stat(file_.c_str(), &status) != 0)
    return {};
  return "-" + std::to_string(status.st_dev) + "-" + std::to_string(status.st_ino);
}

std::string ResolvConfFile::BackupName(const std::string& device) const {
  const std::string suffix = FileSuffix();
  // Empty when the file cannot be stat'ed. Callers take that as no backup possible.
  return suffix.empty() ? std::string() : "resolv-" + device + suffix;
}

bool ResolvConfFile::Apply(const TunnelDnsPlan& plan, std::string& error) {
  // A missing file is made empty first, so that it has an inode to name its backup; an empty
  // resolv.conf means the same to the resolver as none.
  if (access(file_.c_str(), F_OK) != 0 && !WriteInPlace(file_, {})) {
    error = SystemError("cannot create", file_);
    return false;
  }
  // Puts back a backup left by an earlier run for this device and file before a new one is kept.
  Restore(plan.device);
  const std::string name = BackupName(plan.device);
  // Restore keeps ".written" only when putting the old text back failed. Keeping a new backup now
  // would replace that old text with the tunnel's.
  if (!name.empty() && access((stateFolder_ / (name + kWrittenExtension)).c_str(), F_OK) == 0) {
    error = "an earlier copy of " + file_.string() + " could not be put back";
    return false;
  }
  std::string previous;
  if (name.empty() || !ReadWholeFile(file_, previous)) {
    error = SystemError("cannot read", file_);
    return false;
  }
  const std::string written = TunnelResolvConf(plan, previous);
  // The old text first, then the copy of what is written: the second file's presence says that a
  // rewrite may have happened.
  if (!WriteFileAtomically(stateFolder_ / (name + kPreviousExtension), previous) ||
      !WriteFileAtomically(stateFolder_ / (name + kWrittenExtension), written)) {
    error = SystemError("cannot keep the old file in", stateFolder_);
    // The second copy's temporary was already unlinked and no older ".written" existed, so
    // removing ".previous" leaves no backup behind.
    std::filesystem::remove(stateFolder_ / (name + kPreviousExtension));
    return false;
  }
  if (!WriteInPlace(file_, written)) {
    error = SystemError("cannot write", file_);
    // The file was truncated and may be half written: the old text goes back and the backup is
    // forgotten.
    WriteInPlace(file_, previous);
    std::filesystem::remove(stateFolder_ / (name + kWrittenExtension));
    std::filesystem::remove(stateFolder_ / (name + kPreviousExtension));
    return false;
  }
  return true;
}

// For example, A writes WA over O and keeps O. B comes up and keeps WA, writing WB. When A ends,
// the file holds WB, not WA. B's ".previous" equals WA, so it becomes O, and B's end later
// restores O.
bool ResolvConfFile::HandOver(const std::string& name, const std::string& written,
                              const std::string& previous) const {
  const std::string own = name + kPreviousExtension;
  const std::string sameFile = FileSuffix() + kPreviousExtension;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(stateFolder_, error)) {
    const std::string other = entry.path().filename().string();
    std::string kept;
    if (other != own && other.starts_with("resolv-") && other.ends_with(sameFile) &&
        ReadWholeFile(entry.path(), kept) && kept == written) {
      // Only the first matching backup takes the text.
      return WriteFileAtomically(entry.path(), previous);
    }
  }
  return false;
}

std::string ResolvConfFile::Restore(const std::string& device) {
  const std::string name = BackupName(device);
  if (name.empty())
    return {};
  const std::filesystem::path previousPath = stateFolder_ / (name + kPreviousExtension);
  const std::filesystem::path writtenPath = stateFolder_ / (name + kWrittenExtension);
  std::string written, previous, current;
  // No ".written" copy means Apply kept nothing for this device and file, so there is nothing to
  // say.
  if (!ReadWholeFile(writtenPath, written))
    return {};
  std::string note;
  if (!ReadWholeFile(previousPath, previous)) {
    note = "the kept copy of " + file_.string() + " is missing; the file is left as it is";
  } else if (!ReadWholeFile(file_, current) || current != written) {
    note =
        HandOver(name, written, previous)
            ? file_.string() + " is left to the tunnel that came up over this one, which " +
                  "puts back the file from before this one when it goes down"
            : file_.string() + " was changed by someone else while the tunnel was up; it is kept";
  } else if (!WriteInPlace(file_, previous)) {
    return SystemError("cannot put back", file_);  // the backup stays for the next try
  } else {
    note = file_.string() + " put back";
  }
  // The backup is forgotten in every case but a failed put-back.
  std::error_code ignored;
  std::filesystem::remove(writtenPath, ignored);
  std::filesystem::remove(previousPath, ignored);
  return note;
}

}  // namespace quelin
