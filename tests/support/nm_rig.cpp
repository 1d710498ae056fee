/*
 * Builds and removes a NetworkManager test rig by running the QUELIN_NM_RIG_SCRIPT script with
 * "up" or "down", a private temp folder and a unique name. The NmStandIn constructor first writes
 * a launcher script and a pptp name file into the folder's plugins subfolder. Start takes an
 * exclusive lock on owner.lock before running "up", and the destructor runs "down". The accessors
 * build paths and the bus address from the same folder. StopNetworkManager and StopBus read pid
 * files in that folder, signal the process and wait until it is gone.
 */
#include "tests/support/nm_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/command.h"
#include "tests/support/files.h"

#ifndef QUELIN_NM_RIG_SCRIPT
#error "QUELIN_NM_RIG_SCRIPT must name tests/support/nm_rig.sh"
#endif
#ifndef QUELIN_FAKE_NM_VPN_PLUGIN
#error "QUELIN_FAKE_NM_VPN_PLUGIN must name the stand-in plugin program"
#endif

namespace quelin::testing {
namespace {

constexpr const char* kRealPluginFolder = "/usr/lib/NetworkManager/VPN";

}  // namespace

// Checks run in order, root first, and the first problem found is returned; an empty string means
// the rig can run.
std::string NmRig::MissingPrerequisite() {
  if (geteuid() != 0)
    return "the NetworkManager rig needs root to create network namespaces";
  for (const char* program : {"/usr/sbin/NetworkManager", "/usr/bin/nmcli"}) {
    if (access(program, X_OK) != 0)
      return std::string(program) + " is missing (package network-manager)";
  }
  if (access("/usr/bin/dbus-daemon", X_OK) != 0)
    return "/usr/bin/dbus-daemon is missing (package dbus)";
  return {};
}

std::string NmRig::MissingRealPlugins() {
  for (const char* plugin : {"nm-pptp-service.name", "nm-l2tp-service.name"}) {
    // Only the name files are checked here, not the plugin programs they point to.
    if (!std::filesystem::exists(std::filesystem::path(kRealPluginFolder) / plugin))
      return std::string(plugin) + " is missing (packages network-manager-pptp, -l2tp)";
  }
  return {};
}

NmRig::NmRig() : name_(UniqueName("qn")) {
  // An empty plugin folder means "up" gets no plugin-folder argument, so NetworkManager uses the
  // machine's plugins.
  Start({});
}

NmRig::NmRig(const NmStandIn& standIn) : name_(UniqueName("qn")), standIn_(true) {
  const std::filesystem::path plugins = folder_ / "plugins";
  std::filesystem::create_directories(plugins);
  const std::filesystem::path program = folder_ / "stand-in.sh";
  // The launcher runs QUELIN_FAKE_NM_VPN_PLUGIN with the call-record file, the pptp service name,
  // the accepted login, the tunnel address and the holding password, followed by whatever
  // arguments NetworkManager passes.
  WriteFile(program,
            "#!/bin/sh\nexec " + std::string(QUELIN_FAKE_NM_VPN_PLUGIN) + " " +
                (folder_ / "plugin-calls").string() + " org.freedesktop.NetworkManager.pptp '" +
                standIn.userName + "' '" + standIn.password + "' " + standIn.tunnelAddress +
                " --hold '" + standIn.holdingPassword + "' \"$@\"\n",
            std::filesystem::perms::owner_all);
  // This name file registers the launcher as the pptp service program; PluginFolders points
  // clients at this folder when standIn_ is set.
  WriteFile(plugins / "nm-pptp-service.name",
            "[VPN Connection]\nname=pptp\nservice=org.freedesktop.NetworkManager.pptp\n"
            "program=" +
                program.string() + "\n");
  Start(plugins.string());
}

void NmRig::Start(const std::string& pluginFolder) {
  // Close-on-exec: no process the rig starts may hold the lock on this process's behalf.
  ownerLock_ = UniqueFd(open((folder_ / "owner.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // The lock is taken before "up" runs and stays held for the object's lifetime, because
  // ownerLock_ is closed only when the rig is destroyed.
  if (!ownerLock_.valid() || flock(ownerLock_.get(), LOCK_EX) != 0)
    throw std::runtime_error("cannot lock " + (folder_ / "owner.lock").string());
  try {
    std::vector<std::string> up{"/bin/sh", QUELIN_NM_RIG_SCRIPT, "up", folder_.path().string(),
                                name_};
    if (!pluginFolder.empty())
      up.push_back(pluginFolder);
    RunChecked(up);
  } catch (...) {
    // A failed "up" may leave part of the rig behind, so "down" runs before the original exception
    // is rethrown.
    Run({"/bin/sh", QUELIN_NM_RIG_SCRIPT, "down", folder_.path().string(), name_});
    throw;
  }
}

NmRig::~NmRig() {
  try {
    // Any exception from "down" is swallowed here, because a destructor must not throw.
    Run({"/bin/sh", QUELIN_NM_RIG_SCRIPT, "down", folder_.path().string(), name_});
  } catch (...) {
    // Nothing more can be removed than the script removes.
  }
}

std::string NmRig::BusAddress() const {
  return "unix:path=" + (folder_ / "bus").string();
}

std::vector<std::filesystem::path> NmRig::PluginFolders() const {
  if (standIn_)
    return {folder_ / "plugins"};
  return {kRealPluginFolder};
}

NetworkManagerRasOptions NmRig::RasOptions() const {
  NetworkManagerRasOptions options;
  options.busAddress = BusAddress();
  options.pluginFolders = PluginFolders();
  // Five seconds per call.
  options.callTimeout = std::chrono::seconds(5);
  return options;
}

std::filesystem::path NmRig::KeyfileFolder() const {
  return folder_ / "system-connections";
}

std::vector<std::string> NmRig::PluginCalls() const {
  std::ifstream file(folder_ / "plugin-calls");
  std::vector<std::string> lines;
  // If the record file does not exist yet, getline fails at once and the result is empty.
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

std::string NmRig::Nmcli(const std::vector<std::string>& arguments) const {
  // env sets DBUS_SYSTEM_BUS_ADDRESS, so nmcli talks to the rig's bus rather than the machine's.
  std::vector<std::string> command{"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress(),
                                   "/usr/bin/nmcli"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunChecked(command);
}

void NmRig::StopNetworkManager(int signal) {
  End(folder_ / "networkmanager.pid", signal, "NetworkManager");
}

void NmRig::StopBus(int signal) {
  End(folder_ / "bus.pid", signal, "the rig's bus");
}

void NmRig::End(const std::filesystem::path& pidFile, int signal, const std::string& what) {
  std::ifstream file(pidFile);
  pid_t pid = 0;
  file >> pid;
  // A missing or unreadable pid file leaves pid at 0, and a failing kill is reported with the same
  // message.
  if (pid <= 0 || kill(pid, signal) != 0)
    throw std::runtime_error("the pid of " + what + " is not known");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop keeps waiting while signal 0 still reaches the process, or while kill fails with any
  // error other than ESRCH; the wait is bounded at 20 seconds.
  while (kill(pid, 0) == 0 || errno != ESRCH) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(what + " did not end");
    // Reaped by whoever it was left to: a zombie still answers kill.
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string skipped;
    char state = 0;
    // Two words are skipped to reach the one-letter state field. 'Z' means the process has exited
    // but is not yet reaped, so waiting longer would change nothing.
    if (status >> skipped >> skipped >> state && state == 'Z')
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quelin::testing
