/*
 * Adds and deletes the tunnel's resolvconf record "<device>.quelin". RunProgram is given the
 * record text along with the "-a" call. A marker per namespace and device is written before the
 * record and checked before "-d", so only records this namespace added are deleted. Remove drops
 * the marker even when "-d" fails.
 */
#include "dns/resolvconf_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include "dns/resolv_conf.h"
#include "dns/run_program.h"

namespace quelin {

namespace {

std::string RecordName(const std::string& device) {
  return device + ".quelin";
}

}  // namespace

// If stat fails, every marker uses the id "0".
std::string NetworkNamespaceId() {
  struct stat status {};
  if (stat("/proc/self/ns/net", &status) != 0)
    return "0";
  return std::to_string(status.st_ino);
}

// Unlike TunnelResolvConf, no count limit: every server and domain goes in.
std::string ResolvconfRecord(const TunnelDnsPlan& plan) {
  std::string text;
  for (const std::string& server : plan.servers)
    text += "nameserver " + server + "\n";
  if (!plan.domains.empty()) {
    text += "search";
    for (const std::string& domain : plan.domains)
      text += " " + domain;
    text += "\n";
  }
  return text;
}

ResolvconfProgram::ResolvconfProgram(std::string program, std::filesystem::path stateFolder)
    : program_(std::move(program)), stateFolder_(std::move(stateFolder)) {}

std::filesystem::path ResolvconfProgram::Marker(const std::string& device) const {
  return stateFolder_ / ("resolvconf-" + NetworkNamespaceId() + "-" + device);
}

bool ResolvconfProgram::Apply(const TunnelDnsPlan& plan, std::string& error) {
  // The marker first: a record added by a run that dies right after is still deleted later.
  if (!WriteFileAtomically(Marker(plan.device), RecordName(plan.device) + "\n")) {
    error = "cannot write the marker in " + stateFolder_.string();
    return false;
  }
  const ProgramResult result =
      RunProgram({program_, "-a", RecordName(plan.device)}, ResolvconfRecord(plan));
  if (result.exitCode != 0) {
    error = program_ + " -a " + RecordName(plan.device) + " failed: " + result.output;
    // Deletes whatever part of the record got in, and the marker with it.
    Remove(plan.device);
    return false;
  }
  return true;
}

std::string ResolvconfProgram::Remove(const std::string& device) {
  const std::filesystem::path marker = Marker(device);
  // No marker means no record was added for this device in this namespace.
  if (access(marker.c_str(), F_OK) != 0)
    return {};
  const ProgramResult result = RunProgram({program_, "-d", RecordName(device)});
  std::error_code ignored;
  // Removed whatever "-d" answered, so a failed delete is reported once and not tried again.
  std::filesystem::remove(marker, ignored);
  if (result.exitCode != 0)
    return program_ + " -d " + RecordName(device) + " failed: " + result.output;
  return "resolvconf record " + RecordName(device) + " deleted";
}

}  // namespace quelin
