#pragma once
// One hive file on disk, holding one registry root in the .reg text format.
//
// Readers take no lock: writers replace the file whole (temp file in the same folder, fsync,
// rename, fsync of the folder), so a reader sees the old or the new content, never a mix.
// Writers of this process and of other processes are serialised by a mutex and an flock on
// "<hive>.lock" beside the file, and each change is applied to the file as it is under the lock,
// so no writer loses another's value. The temp file "<hive>.tmp" is only written under the lock;
// one left by a writer that died is overwritten by the next.
//
// The content last read is kept with the file's stamp (platform/file_stamp.h) and given again
// while a fresh stat shows the same file unchanged since, so a read costs a stat rather than a
// parse; a file changed since, by whichever writer, is read again. Writers always read the file
// under the lock.
//
// A file that does not parse is renamed to "<hive>.damaged-<YYYYmmdd-HHMMSS>" (under the lock),
// one notice says where it went and why, and the hive reads as empty; when it cannot be moved
// (a folder the user may not write), it is left alone, read as empty, and never written over.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_stamp.h"
#include "platform/reg_file.h"
#include "platform/registry.h"

namespace quelin {

using RegistryNoticeSink = std::function<void(const std::string&)>;

enum class HiveAccess {
  ReadWrite,
  // Reads only: a damaged file reads as empty and stays where it is, every write is refused
  // (kRegAccessDenied) and nothing is reported. For what is read before the program decides to
  // run at all.
  ReadOnly,
};

class HiveFile {
 public:
  // Files and folders made for the per-user hive are private (0600, 0700); the machine-wide hive
  // is readable by every user (0644, 0755), and a rewrite keeps the mode it already has.
  HiveFile(std::filesystem::path file, RegRoot root, RegistryNoticeSink notice,
           HiveAccess access = HiveAccess::ReadWrite);

  // kRegSuccess (a missing file is an empty hive) or kRegAccessDenied when it cannot be read.
  RegResult Load(std::shared_ptr<const RegHive>& hive);

  // Applies change to the current content under the lock and saves the result when change
  // returns true. kRegAccessDenied when the file or its folder may not be written,
  // kRegWriteFault (with a notice) when writing fails otherwise.
  RegResult Update(const std::function<bool(RegHive&)>& change);

 private:
  enum class ReadOutcome { Parsed, Missing, Damaged, Unreadable };
  struct KeptContent {
    FileStamp stamp;
    std::shared_ptr<const RegHive> hive;
  };
  // stamp is that of the file read (the missing stamp when it is missing).
  ReadOutcome Read(RegParseResult& parsed, FileStamp& stamp);
  void Keep(const FileStamp& stamp, std::shared_ptr<const RegHive> hive,
            const timespec& clockBefore);
  void Forget();
  bool SetAside(const RegParseResult& damaged);
  void ReportDamaged(const RegParseResult& damaged, const std::string& outcome);
  void ReportNotMoved(const RegParseResult& damaged, int error);
  RegResult Save(const RegHive& hive);
  RegResult Failure(const std::string& what, int error);
  void Notify(const std::string& line);

  const std::filesystem::path file_;
  const RegRoot root_;
  const RegistryNoticeSink notice_;
  const HiveAccess access_;
  std::mutex mutex_;        // held with the file lock, so this process's writers queue here
  std::mutex noticeMutex_;  // guards lastNotice_
  std::string lastNotice_;  // the same notice twice in a row is said once
  std::mutex keptMutex_;    // guards kept_, never held while the file is read
  std::optional<KeptContent> kept_;
};

}  // namespace quelin
