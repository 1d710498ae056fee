/*
 * Builds an OpenVPN end-to-end rig. The QUELIN_VPN_RIG_SCRIPT script creates server and client
 * network namespaces and the server's files in a temp folder. The constructor then writes
 * credentials, pushed options, a wrapper that runs openvpn in the client namespace and a client
 * profile, and starts the server. Helper programs run in the server namespace and must print
 * "ready" first. Client queries run ip or shell commands in the client namespace and parse their
 * output. TearDown, called by the destructor and by a failing constructor, ends every program,
 * kills what is left in both namespaces, runs "down" and deletes the profile files.
 */
#include "tests/support/vpn_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

#ifndef QUELIN_VPN_RIG_SCRIPT
#error "QUELIN_VPN_RIG_SCRIPT must name tests/support/vpn_rig.sh"
#endif
#ifndef QUELIN_DNS_RESPONDER
#error "QUELIN_DNS_RESPONDER must name the tests' dns_responder program"
#endif
#ifndef QUELIN_ECHO_RESPONDER
#error "QUELIN_ECHO_RESPONDER must name the tests' echo_responder program"
#endif

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIpProgram = "/usr/sbin/ip";
constexpr const char* kOpenVpnProgram = "/usr/sbin/openvpn";
constexpr const char* kServerAddress = "10.213.0.1";
constexpr const char* kEchoPort = "7";
constexpr auto kServerStartBound = 20s;

// Starts a program of the rig's own inside a namespace and waits until it says "ready".
std::unique_ptr<Process> StartReadyProgram(const std::string& space,
                                           const std::vector<std::string>& command) {
  // Running under "ip netns exec <space>" gives the program only that namespace's network.
  std::vector<std::string> arguments{kIpProgram, "netns", "exec", space};
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::string error;
  auto program = Process::Start({kIpProgram, arguments, {}, std::nullopt, true}, error);
  if (!program)
    throw std::runtime_error("cannot start " + command.front() + ": " + error);
  // The program's input is closed at once; only its output is read.
  program->CloseInputWriter();
  pollfd reader{program->OutputReader(), POLLIN, 0};
  char said[256] = {};
  // Waits up to kServerStartBound for output, and one read must return exactly "ready\n". A
  // timeout, a failed read or any other text throws with whatever was read. One byte of the buffer
  // is kept for the terminating zero.
  if (poll(&reader, 1, static_cast<int>(std::chrono::milliseconds(kServerStartBound).count())) <=
          0 ||
      program->Read(said, sizeof said - 1) <= 0 || std::string(said) != "ready\n")
    throw std::runtime_error(command.front() + " did not start: " + std::string(said));
  return program;
}

void EndProgram(std::unique_ptr<Process>& program) {
  if (!program)
    return;
  // The program is killed with no grace period; the wait for its exit is bounded at 10 seconds and
  // its result is not checked.
  program->Signal(SIGKILL);
  program->WaitForExit(10s);
  program.reset();
}

}  // namespace

std::string VpnRig::MissingPrerequisite() {
  if (geteuid() != 0)
    return "the end-to-end rig needs root to create network namespaces";
  // Opening the device is the availability test; the descriptor is closed straight away.
  const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0)
    return "the end-to-end rig needs /dev/net/tun";
  close(tun);
  return {};
}

VpnRig::VpnRig(const std::filesystem::path& profileFolder, const std::string& userName,
               const std::string& password, const VpnRigOptions& options)
    : profileFolder_(profileFolder),
      name_(UniqueName("qv")),
      serverNamespace_(name_ + "s"),
      clientNamespace_(name_ + "c"),
      wrapper_(folder_ / "openvpn") {
  try {
    const std::string folder = folder_.path().string();
    // The flag is set before "up" runs, so a partial failure of the script still gets "down" in
    // TearDown.
    networkMade_ = true;  // from here on, the tear-down removes whatever part of it exists
    RunChecked({"/bin/sh", QUELIN_VPN_RIG_SCRIPT, "up", folder, name_, options.transport,
                options.port, options.serverHostName});
    WriteFile(folder_ / "credentials", userName + "\n" + password + "\n");
    std::string pushes;
    for (const std::string& line : options.pushes)
      pushes += "push \"" + line + "\"\n";
    std::ofstream(folder_ / "server.conf", std::ios::app) << pushes;

    // ConfigureEngine points the engine's program path at this wrapper, so the engine's openvpn
    // runs in the client namespace with the same arguments.
    WriteFile(wrapper_,
              "#!/bin/sh\nexec " + std::string(kIpProgram) + " netns exec " + clientNamespace_ +
                  " " + kOpenVpnProgram + " \"$@\"\n",
              std::filesystem::perms::owner_all);

    // ping-exit: a client that loses its server ends, rather than retrying for ever.
    std::filesystem::create_directories(profileFolder_);
    // The profile connects to kServerAddress on the chosen transport and port, asks for a user
    // name and password, and embeds the CA certificate the script produced.
    WriteFile(profileFolder_ / ProfileFileName(),
              "client\ndev tun\nproto " + options.transport + "\nremote " +
                  std::string(kServerAddress) + " " + options.port +
                  "\nnobind\nremote-cert-tls server\nauth-user-pass\ndisable-dco\n"
                  "ping 1\nping-exit 3\nverb 3\n<ca>\n" +
                  ReadFile(folder_ / "ca.crt") + "</ca>\n");
    StartServer();
  } catch (...) {
    // No destructor runs after a throwing constructor, so the partly built rig is torn down here.
    TearDown();
    throw;
  }
}

VpnRig::~VpnRig() {
  TearDown();
}

void VpnRig::StartServer() {
  const std::string config = (folder_ / "server.conf").string();
  std::string error;
  ProcessSpec spec{
      kIpProgram,
      {kIpProgram, "netns", "exec", serverNamespace_, kOpenVpnProgram, "--config", config},
      folder_.path().string(),
      std::nullopt,
      false};
  server_ = Process::Start(spec, error);
  if (!server_)
    throw std::runtime_error("cannot start the openvpn server: " + error);
  WaitUntilServing();
}

void VpnRig::WaitUntilServing() {
  const auto deadline = std::chrono::steady_clock::now() + kServerStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // Readiness is read from server.log in the temp folder; the log text is included in both
    // failure messages.
    if (ReadFile(folder_ / "server.log").find("Initialization Sequence Completed") !=
        std::string::npos)
      return;
    if (server_->HasEnded())
      throw std::runtime_error("the openvpn server ended: " + ReadFile(folder_ / "server.log"));
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("the openvpn server did not come up: " +
                           ReadFile(folder_ / "server.log"));
}

void VpnRig::ConfigureEngine(IRegistry& registry) const {
  RegValue exePath;
  exePath.text = wrapper_.string();
  // Writes the wrapper's path to exe_path in the machine root; any result other than kRegSuccess
  // throws.
  if (registry.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "exe_path", exePath) !=
      kRegSuccess)
    throw std::runtime_error("cannot write exe_path to the machine hive");
}

void VpnRig::WriteConnectScript(const std::string& body) const {
  // Written as <name>_up.sh in the profile folder; TearDown deletes it.
  WriteFile(profileFolder_ / (name_ + "_up.sh"), "#!/bin/sh\n" + body + "\n");
}

void VpnRig::KillServer() {
  if (!server_)
    return;
  server_->Signal(SIGKILL);
  server_->WaitForExit(10s);
  server_.reset();
}

void VpnRig::StartNameServer(const std::string& name, const std::string& address) {
  nameServer_ = StartReadyProgram(serverNamespace_, {QUELIN_DNS_RESPONDER, name, address});
}

std::string VpnRig::EchoThroughTunnel(const std::string& line) {
  echo_ =
      StartReadyProgram(serverNamespace_, {QUELIN_ECHO_RESPONDER, kServerTunAddress, kEchoPort});
  const std::string target = std::string("/dev/tcp/") + kServerTunAddress + "/" + kEchoPort;
  // Bash opens a TCP connection on descriptor 3 through /dev/tcp, sends the line, reads one line
  // back and prints it without a newline. timeout 10 bounds the whole exchange. The line is passed
  // as $1, not pasted into the script text.
  const CommandResult exchange = Run(
      {kIpProgram, "netns", "exec", clientNamespace_, "timeout", "10", "bash", "-c",
       "exec 3<>" + target +
           " && printf '%s\\n' \"$1\" >&3 && IFS= read -r answer <&3 && printf '%s' \"$answer\"",
       "bash", line});
  EndProgram(echo_);
  return exchange.output;
}

std::string VpnRig::TunnelTrafficProblem() {
  const std::string device = ClientRouteDevice(kServerTunAddress);
  // A route through any device whose name does not start with "tun" means traffic for the server's
  // tunnel address does not use the tunnel.
  if (!device.starts_with("tun"))
    return std::string("the client sends packets for ") + kServerTunAddress + " through " +
           (device.empty() ? "no device" : device);
  const std::string line = "through the tunnel";
  const std::string answer = EchoThroughTunnel(line);
  // The echo responder is expected to answer "echo " followed by the line, for example "echo
  // through the tunnel".
  if (answer != "echo " + line)
    return std::string("the echo on ") + kServerTunAddress + " answered: " + answer;
  return {};
}

std::string VpnRig::ClientResolverFile() const {
  return ReadFile("/etc/netns/" + clientNamespace_ + "/resolv.conf");
}

std::string VpnRig::ResolveInClient(const std::string& name) const {
  const CommandResult result =
      Run({kIpProgram, "netns", "exec", clientNamespace_, "getent", "hosts", name});
  // A non-zero exit from getent, for example a name it cannot resolve, gives an empty string.
  return result.exitCode == 0 ? result.output : std::string();
}

std::string VpnRig::ConnectOutsideIpv6() const {
  // "connected" is printed only when the TCP connection to port 9 of kOutsideIpv6Address succeeds
  // within 10 seconds.
  return Run({kIpProgram, "netns", "exec", clientNamespace_, "timeout", "10", "bash", "-c",
              "exec 3<>/dev/tcp/" + std::string(kOutsideIpv6Address) + "/9 && echo connected"})
      .output;
}

void VpnRig::KillClientOpenVpn() {
  for (const pid_t pid : ClientProcesses()) {
    // /proc/<pid>/comm holds the command name plus a newline; only processes named openvpn in the
    // client namespace are killed.
    if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == "openvpn\n")
      kill(pid, SIGKILL);
  }
}

std::string VpnRig::ClientTunAddress() const {
  std::istringstream lines(
      RunChecked({kIpProgram, "-n", clientNamespace_, "-4", "-o", "addr", "show"}));
  // One line per address: "<index>: <device> inet <address/prefix> ..."
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string index, device, family, address;
    words >> index >> device >> family >> address;
    if (device.starts_with("tun") && family == "inet")
      return address;
  }
  return {};
}

std::string VpnRig::ClientRouteDevice(const std::string& address) const {
  // "<address> dev <device> src ..." or, through a gateway, "<address> via <gateway> dev ..."
  std::istringstream words(
      RunChecked({kIpProgram, "-n", clientNamespace_, "-4", "route", "get", address}));
  for (std::string word; words >> word;) {
    if (word == "dev" && words >> word)
      return word;
  }
  return {};
}

std::vector<pid_t> VpnRig::ClientProcesses() const {
  // Each pid is read as a whitespace-separated number from the command's output.
  std::istringstream lines(RunChecked({kIpProgram, "netns", "pids", clientNamespace_}));
  std::vector<pid_t> pids;
  for (pid_t pid; lines >> pid;)
    pids.push_back(pid);
  return pids;
}

void VpnRig::TearDown() noexcept {
  try {
    EndProgram(nameServer_);
    EndProgram(echo_);
    // The server gets SIGTERM and up to 10 seconds to exit, then SIGKILL.
    if (server_) {
      server_->Signal(SIGTERM);
      if (!server_->WaitForExit(10s)) {
        server_->Signal(SIGKILL);
        server_->WaitForExit(10s);
      }
      server_.reset();
    }
    if (networkMade_) {
      // A client a failed test left running would keep its namespace alive.
      for (const auto& space : {clientNamespace_, serverNamespace_}) {
        const CommandResult pids = Run({kIpProgram, "netns", "pids", space});
        std::istringstream list(pids.output);
        for (pid_t pid; list >> pid;)
          kill(pid, SIGKILL);
      }
      Run({"/bin/sh", QUELIN_VPN_RIG_SCRIPT, "down", name_});
      // Cleared so that a later call does not kill or run "down" a second time.
      networkMade_ = false;
    }
  } catch (...) {
    // A destructor must not throw; what could not be removed is named by its unique name.
  }
  std::error_code ignored;
  // Removal errors are ignored. This runs outside the try block, so the profile files are deleted
  // even when the network teardown threw.
  std::filesystem::remove(profileFolder_ / ProfileFileName(), ignored);
  std::filesystem::remove(profileFolder_ / (name_ + "_up.sh"), ignored);
}

}  // namespace quelin::testing
