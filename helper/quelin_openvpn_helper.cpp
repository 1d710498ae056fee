// quelin-openvpn-helper: the one part of Quelin that runs as root. The client runs it through
// pkexec when it lacks the rights to bring a tunnel up; it starts openvpn for the client and
// nothing else (see helper_launch.h for what it accepts).

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "helper/helper_main.h"
#include "helper/helper_run.h"

namespace {

constexpr const char* kName = "quelin-openvpn-helper";

constexpr const char* kUsage =
    "Usage: quelin-openvpn-helper --config PROFILE --management SOCKET unix\n"
    "                             [--management-query-passwords]\n"
    "\n"
    "Starts openvpn for the Quelin client and stays with it until it ends. Run by the client\n"
    "through pkexec (polkit action org.quelin.openvpn), as root.\n"
    "\n"
    "  PROFILE  a file name in the profile folder (config_dir of the machine settings, by\n"
    "           default " QUELIN_PROFILE_FOLDER
    "); no path, no symbolic link\n"
    "  SOCKET   the caller's management socket, in a folder of the caller's own (mode 0700)\n"
    "\n"
    "The openvpn program (exe_path) and the profile folder come from " QUELIN_MACHINE_HIVE
    ",\n"
    "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane, never from the caller. Every other option is\n"
    "refused. openvpn is stopped when the caller ends.\n";

// The user who asked: pkexec names it; otherwise the real user.
uid_t CallerUid() {
  const char* text = std::getenv("PKEXEC_UID");
  if (!text || !*text)
    return getuid();
  char* end = nullptr;
  const unsigned long uid = std::strtoul(text, &end, 10);
  return *end == '\0' ? static_cast<uid_t>(uid) : getuid();
}

int Refuse(const std::string& message) {
  std::cerr << kName << ": " << message << std::endl;
  return quelin::kHelperRefused;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelin;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (geteuid() != 0)
    return Refuse("Refused: the helper runs as root, through pkexec.");

  // Watched from before the start, so that a caller that ends meanwhile is noticed.
  const pid_t callerPid = getppid();
  const UniqueFd caller = OpenProcessFd(callerPid);
  if (!caller.valid() || getppid() != callerPid)
    return Refuse("Refused: the caller has already ended.");

  const HelperPlaces places{QUELIN_MACHINE_HIVE, QUELIN_PROFILE_FOLDER, "/usr/sbin/openvpn", 0};
  // A caller that has gone must not end the helper through its pipe before openvpn is stopped.
  signal(SIGPIPE, SIG_IGN);
  return RunHelper(arguments, places, CallerUid(), caller, std::cerr);
}
