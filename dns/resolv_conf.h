#pragma once
// The last way to give the tunnel's name servers to the system: /etc/resolv.conf itself.
//
// The file is rewritten in place, never replaced: it may be a bind mount (a network namespace's
// own file), over which a rename fails, and its inode names its backup. Before the rewrite the old
// text is kept in the state folder, named after the device and the file's inode, with a copy of
// what was written; the restore puts the old text back only while the file still holds what was
// written (a network manager that has written a newer file since keeps its own), and forgets the
// backup either way. Tunnels up at once (several users') stack: one that ends while another came
// up over its file hands its old text on to that one's backup. A backup left by a run that never
// restored (a crash, a power cut) is put back by the next apply for the same file before it keeps a
// new one.

#include <filesystem>
#include <string>

#include "dns/pushed_options.h"

namespace quelin {

class ResolvConfFile {
 public:
  ResolvConfFile(std::filesystem::path file, std::filesystem::path stateFolder);

  // false with error set when the file could not be kept or written; the file is then unchanged.
  bool Apply(const TunnelDnsPlan& plan, std::string& error);
  // Puts back what Apply kept for this device. A sentence for the log when something was done or
  // refused, empty when there was nothing to restore.
  std::string Restore(const std::string& device);
  // The backup's folder entry names for this device and file (without extensions).
  std::string BackupName(const std::string& device) const;

 private:
  // When another tunnel came up over what this one wrote, its backup holds this one's text as the
  // file to put back: it gets the text from before this one instead. Whether there was one.
  bool HandOver(const std::string& name, const std::string& written,
                const std::string& previous) const;
  // "-<device number>-<inode>" of the file, which every backup of it ends with; empty when it is
  // missing.
  std::string FileSuffix() const;

  std::filesystem::path file_;
  std::filesystem::path stateFolder_;
};

// The file's text while the tunnel is up: its name servers and domains; the old file's options
// stay, and so do its search domains when the server pushed none.
std::string TunnelResolvConf(const TunnelDnsPlan& plan, const std::string& previous);

// Whole-file helpers shared with the other ways. ReadWholeFile: false when the file cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& text);
// Written to a temporary file beside it, synced and renamed over it, mode 0600.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

}  // namespace quelin
