#pragma once
// The tunnel's name servers through resolvconf (Debian's or openresolv): a record named after the
// device, added with "-a" and taken away with "-d". A marker in the state folder, named after the
// network namespace and the device, remembers the record, so that whoever ends the tunnel (the
// down script, the watch of a killed openvpn, the next start after a crash) knows to delete it.

#include <filesystem>
#include <string>

#include "dns/pushed_options.h"

namespace quelin {

class ResolvconfProgram {
 public:
  ResolvconfProgram(std::string program, std::filesystem::path stateFolder);

  const std::string& Program() const { return program_; }
  // The record "<device>.quelin". false with error set (resolvconf's own words) on failure.
  bool Apply(const TunnelDnsPlan& plan, std::string& error);
  // Deletes the record when the marker says it was added; a sentence for the log, or empty.
  std::string Remove(const std::string& device);

 private:
  std::filesystem::path Marker(const std::string& device) const;

  std::string program_;
  std::filesystem::path stateFolder_;
};

// The record's text: "nameserver" and "search" lines.
std::string ResolvconfRecord(const TunnelDnsPlan& plan);

// The inode of this process's network namespace, as text: tunnels in different namespaces may
// have the same device name.
std::string NetworkNamespaceId();

}  // namespace quelin
