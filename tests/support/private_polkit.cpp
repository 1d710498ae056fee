/*
 * Runs a private polkit daemon. Helpers enter a private mount namespace and make bind mounts. The
 * PrivatePolkit constructor stages a bus config, polkit actions and a rules file in a temp folder,
 * mounts them over the system locations, and starts dbus-daemon and then polkitd as child
 * processes. It waits first for the bus socket, then for polkitd to answer a Ping on that bus. The
 * destructor, and the constructor when it fails, stop polkitd before the bus. The mounts are never
 * undone here; they last as long as the namespace.
 */
#include "tests/support/private_polkit.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "tests/support/command.h"

#ifndef QUELIN_SYSTEM_BUS_CONFIG_SCRIPT
#error "QUELIN_SYSTEM_BUS_CONFIG_SCRIPT must name tests/support/system_bus_config.sh"
#endif

namespace quelin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kActions = "/usr/share/polkit-1/actions";
constexpr const char* kRules = "/etc/polkit-1/rules.d";
// Where pkexec looks for the system bus.
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
// Generous: polkitd may start slowly on a machine busy with builds.
constexpr auto kServeBound = 60s;

// errno must still hold the failing call's error, so this is called straight after that call.
void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::unique_ptr<Process> StartDaemon(const std::vector<std::string>& arguments) {
  std::string error;
  // arguments.front() is used as the program path; when the start fails, error holds the reason.
  auto process = Process::Start({arguments.front(), arguments, {}, std::nullopt, false}, error);
  if (!process)
    throw std::runtime_error(error);
  return process;
}

void Stop(std::unique_ptr<Process>& process) {
  if (!process)
    return;
  // SIGTERM first with 5 seconds to exit, then SIGKILL with another 5 seconds; the pointer is
  // reset either way.
  process->Signal(SIGTERM);
  if (!process->WaitForExit(5s)) {
    process->Signal(SIGKILL);
    process->WaitForExit(5s);
  }
  process.reset();
}

}  // namespace

void EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0)
    Fail("unshare of the mount namespace");
  // Making every mount recursively private keeps the tmpfs and bind mounts made later from
  // propagating to the parent namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    Fail("making the mounts private");
}

void BindMount(const fs::path& source, const fs::path& target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    Fail("bind mount of " + source.string() + " on " + target.string());
}

std::string PrivatePolkit::MissingPrerequisite() {
  if (geteuid() != 0)
    return "needs root to mount and to start polkitd";
  for (const char* program : {kDbusDaemon, kDbusSend, kPolkitd, kPkexec}) {
    if (access(program, X_OK) != 0)
      return std::string(program) + " is not installed";
  }
  // The polkitd user is needed later, when the constructor hands the rules file to its uid.
  if (!fs::is_directory(kRules) || !getpwnam("polkitd"))
    return "polkitd's rules folder or user is missing";
  return {};
}

PrivatePolkit::PrivatePolkit(const fs::path& actionFile, const std::string& rules) {
  const fs::path busConfig = folder_ / "system-bus.conf";
  // The script writes a bus config that listens on kBusSocket.
  RunChecked({"/bin/sh", QUELIN_SYSTEM_BUS_CONFIG_SCRIPT, busConfig.string(), kBusSocket});
  const fs::path actions = folder_ / "actions";
  const fs::path rulesFolder = folder_ / "rules.d";
  fs::create_directory(actions);
  fs::create_directory(rulesFolder);
  // The stock actions are copied too, because the bind mount hides the original folder's contents.
  for (const auto& entry : fs::directory_iterator(kActions))
    fs::copy_file(entry.path(), actions / entry.path().filename());
  fs::copy_file(actionFile, actions / actionFile.filename());
  std::ofstream(rulesFolder / "50-test.rules") << rules;
  // polkitd reads them as its own user; the temp folder itself is private to root.
  const passwd* polkitd = getpwnam("polkitd");
  // Mode 0755 on the temp folder lets polkitd's user walk into it to reach the rules.
  fs::permissions(folder_.path(), fs::perms(0755));
  // The rules folder and file are owned by polkitd's uid and group 0.
  if (chown(rulesFolder.c_str(), polkitd->pw_uid, 0) != 0 ||
      chown((rulesFolder / "50-test.rules").c_str(), polkitd->pw_uid, 0) != 0) {
    Fail("handing the rules to polkitd");
  }

  // The fresh tmpfs hides any existing system bus socket, so the socket WaitForBusSocket sees can
  // only belong to the private daemon.
  if (mount("tmpfs", "/run/dbus", "tmpfs", 0, "mode=0755") != 0)
    Fail("mounting a tmpfs on /run/dbus");
  BindMount(actions, kActions);
  BindMount(rulesFolder, kRules);
  try {
    bus_ = StartDaemon(
        {kDbusDaemon, "--nofork", "--nopidfile", "--config-file=" + busConfig.string()});
    // polkitd starts only after the socket exists.
    WaitForBusSocket();
    polkitd_ = StartDaemon({kPolkitd, "--no-debug"});
    WaitUntilServing();
  } catch (...) {
    // No destructor runs for an object whose constructor failed: the daemons end here.
    Stop(polkitd_);
    Stop(bus_);
    throw;
  }
}

PrivatePolkit::~PrivatePolkit() {
  // polkitd is stopped before the bus it is connected to.
  Stop(polkitd_);
  Stop(bus_);
  // The mounts go with the namespace, when the test process ends.
}

// polkitd gives up at once when the bus is not there yet, and the daemon may still be starting on
// a busy machine. The socket is bound and listening once it exists.
void PrivatePolkit::WaitForBusSocket() {
  const auto deadline = std::chrono::steady_clock::now() + kServeBound;
  while (!fs::exists(kBusSocket)) {
    // If dbus-daemon has already exited, the wait stops at once and reports its exit code, or -1
    // when none is known.
    if (bus_->HasEnded()) {
      throw std::runtime_error("the private system bus ended at its start (exit code " +
                               std::to_string(bus_->ExitCode().value_or(-1)) + ")");
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the private system bus did not open its socket");
    std::this_thread::sleep_for(20ms);
  }
}

void PrivatePolkit::WaitUntilServing() {
  const auto deadline = std::chrono::steady_clock::now() + kServeBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (polkitd_->HasEnded()) {
      throw std::runtime_error("polkitd ended at its start (exit code " +
                               std::to_string(polkitd_->ExitCode().value_or(-1)) + ")");
    }
    std::string error;
    auto ping = Process::Start(
        {kDbusSend,
         {kDbusSend, "--system", "--print-reply", "--dest=org.freedesktop.PolicyKit1",
          "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Peer.Ping"},
         {},
         std::nullopt,
         false},
        error);
    // A ping that cannot start, does not finish within 5 seconds or exits non-zero counts as not
    // yet serving; it is retried every 100 ms until kServeBound passes.
    if (ping && ping->WaitForExit(5s) && ping->ExitCode() == 0)
      return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("polkitd did not appear on the private system bus");
}

}  // namespace quelin::testing
