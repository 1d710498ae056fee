// The real quelin-tunnel-dns program as openvpn runs it (only openvpn's variables in its
// environment), in a network namespace of its own whose loopback device stands in for the
// tunnel's: the systemd-resolved way against a stand-in org.freedesktop.resolve1 on a private
// system bus that records each call with its D-Bus signature and arguments, and the watch that
// outlives openvpn.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dns/run_program.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

#ifndef QUELIN_TUNNEL_DNS_PROGRAM
#error "QUELIN_TUNNEL_DNS_PROGRAM must name quelin-tunnel-dns"
#endif
#ifndef QUELIN_FAKE_RESOLVED
#error "QUELIN_FAKE_RESOLVED must name the stand-in resolved"
#endif

namespace quelin::testing {
namespace {

using namespace std::chrono_literals;

// "env -i" with the given variables, keeping the sanitizers' options of a sanitizer build.
std::vector<std::string> CleanEnvironment(std::vector<std::string> variables) {
  // "env -i" empties the environment, so the program sees only what follows; sanitizer options
  // present in this process are copied in first so a sanitizer build keeps them.
  std::vector<std::string> command{"/usr/bin/env", "-i"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      command.push_back(std::string(name) + "=" + value);
  }
  // The given variables come last, so their final element (the program's path in every call here)
  // is the command env runs.
  command.insert(command.end(), variables.begin(), variables.end());
  return command;
}

// Quotes each word for sh and ends it with a space, so {"a", "b c"} gives "'a' 'b c' ".
std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words)
    line += "'" + word + "' ";
  return line;
}

// The first line a started program prints, within a bound.
std::string FirstLine(Process& process) {
  std::string line;
  // Reads a byte at a time so nothing after the first newline is taken from the output; the line
  // keeps its newline and is partial or empty if the 20 s pass or output ends.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd reader{process.OutputReader(), POLLIN, 0};
    // Waiting at most a second per poll lets the deadline be checked even while the program prints
    // nothing.
    if (poll(&reader, 1, 1000) <= 0)
      continue;
    char c;
    // End of output or a read error stops at once with what was read so far.
    if (process.Read(&c, 1) <= 0)
      break;
    line += c;
  }
  return line;
}

// A missing file gives no lines, since the stream fails on the first getline.
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

class ResolvedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the program runs in a network namespace of its own, which needs root";
    std::ofstream(folder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (folder / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::string error;
    // --print-address=1 makes the daemon write its address on its output, which FirstLine then
    // reads.
    bus = Process::Start({"/usr/bin/dbus-daemon",
                          {"dbus-daemon", "--nofork", "--print-address=1",
                           "--config-file=" + (folder / "bus.conf").string()},
                          {},
                          std::nullopt,
                          true},
                         error);
    ASSERT_TRUE(bus) << error;
    busAddress = FirstLine(*bus);
    ASSERT_FALSE(busAddress.empty()) << "the private bus did not start";
    // Drops the newline FirstLine keeps, leaving the bare address to pass on.
    busAddress.pop_back();
  }

  // resolved stops before the bus it is registered on; each is signalled only if it was started,
  // as SetUp may have skipped or failed first.
  void TearDown() override {
    for (auto* process : {&resolved, &bus}) {
      if (*process) {
        (*process)->Signal(SIGTERM);
        (*process)->WaitForExit(10s);
      }
    }
  }

  void StartResolved(const std::string& refused = {}) {
    // Set only around the start so only this start sees the private bus's address.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    std::vector<std::string> arguments{QUELIN_FAKE_RESOLVED, Calls().string()};
    if (!refused.empty())
      arguments.push_back(refused);
    std::string error;
    resolved = Process::Start({QUELIN_FAKE_RESOLVED, arguments, {}, std::nullopt, true}, error);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(resolved) << error;
    ASSERT_EQ(FirstLine(*resolved), "ready\n");
  }

  // The program as openvpn runs it: only openvpn's variables, in a fresh network namespace.
  ProgramResult RunScript(const std::string& scriptType) {
    // Each run gets a fresh network namespace, so dev=lo is that namespace's loopback; the bus is
    // still reached through its socket's path.
    std::vector<std::string> command{"/usr/bin/unshare", "--net"};
    // One IPv4 and one IPv6 server and a domain; with redirect_gateway=1 the expected output shows
    // the program adding ~. and the default route and blocking IPv6.
    const std::vector<std::string> run = CleanEnvironment(
        {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress, "script_type=" + scriptType, "dev=lo",
         "foreign_option_1=dhcp-option DNS 10.8.0.1", "foreign_option_2=dhcp-option DNS6 fd00::53",
         "foreign_option_3=dhcp-option DOMAIN corp.example", "redirect_gateway=1",
         QUELIN_TUNNEL_DNS_PROGRAM});
    command.insert(command.end(), run.begin(), run.end());
    return RunProgram(command);
  }

  std::filesystem::path Calls() const { return folder / "calls"; }

  TempDir folder;
  std::unique_ptr<Process> bus;
  std::unique_ptr<Process> resolved;
  std::string busAddress;
};

// Traced: link 1 is lo in a fresh namespace; 2 and 10 are AF_INET and AF_INET6 before each
// address; corp.example:0 is a search domain, ~.:1 a routing-only one; down ends with RevertLink.
TEST_F(ResolvedPathTest, LinkGetsTheServersTheRoutingDomainAndTheDefaultRouteThenIsReverted) {
  StartResolved();
  const ProgramResult up = RunScript("route-up");
  EXPECT_EQ(up.exitCode, 0) << up.output;
  EXPECT_EQ(up.output,
            "Tunnel name servers: systemd-resolved, link lo: 10.8.0.1, fd00::53; domains "
            "corp.example, ~.; IPv6 blocked beside the IPv4-only default route\n");
  const ProgramResult down = RunScript("down");
  EXPECT_EQ(down.exitCode, 0) << down.output;
  EXPECT_EQ(Lines(Calls()), (std::vector<std::string>{
                                "SetLinkDNS ia(iay) 1 2:10.8.0.1 10:fd00::53",
                                "SetLinkDomains ia(sb) 1 corp.example:0 ~.:1",
                                "SetLinkDefaultRoute ib 1 true",
                                "RevertLink i 1",
                            }));
}

// The refusal comes before SetLinkDefaultRoute, so that call never happens, yet the link already
// changed by SetLinkDNS is reverted and the exit code is 1.
TEST_F(ResolvedPathTest, RefusedCallRevertsTheLinkAndTheLogSaysLookupsStayLocal) {
  StartResolved("SetLinkDomains");
  const ProgramResult up = RunScript("route-up");
  EXPECT_EQ(up.exitCode, 1);
  EXPECT_NE(up.output.find("failed (SetLinkDomains: refused by the test); lookups still go to the "
                           "local network's servers"),
            std::string::npos)
      << up.output;
  EXPECT_EQ(Lines(Calls()), (std::vector<std::string>{
                                "SetLinkDNS ia(iay) 1 2:10.8.0.1 10:fd00::53",
                                "SetLinkDomains ia(sb) 1 corp.example:0 ~.:1",
                                "RevertLink i 1",
                            }));
}

TEST(TunnelDnsWatchTest, OneWatchPerOpenVpnTakesTheIpv6BlockBackWhenOpenVpnEnds) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the program runs in a network namespace of its own, which needs root";
  // Holds both scripts and the marker files up and looked, which the scripts use by relative name.
  TempDir folder;
  // A stand-in openvpn that runs route-up twice (a reconnection) and ends without a down script.
  const std::string run =
      ShellWords(CleanEnvironment(
          {"script_type=route-up", "dev=lo", "redirect_gateway=1", QUELIN_TUNNEL_DNS_PROGRAM})) +
      ">/dev/null\n";
  // It stays up until the check has looked, however slowly a sanitizer build runs the scripts.
  std::ofstream(folder / "openvpn") << "#!/bin/sh\n"
                                    << run << run
                                    << "touch up\n"
                                       "while [ ! -e looked ]; do sleep 0.05; done\n";
  // watchers counts only "--watch lo" processes in this network namespace, since pgrep also sees
  // those of runs beside it; blocks counts IPv6 routes of protocol 211.
  std::ofstream(folder / "check")
      << "#!/bin/sh\n"
         "own=$(readlink /proc/self/ns/net)\n"
         "watchers() { for p in $(pgrep -f -- '--watch lo$'); do\n"
         "  [ \"$(readlink /proc/$p/ns/net)\" = \"$own\" ] && echo $p; done | wc -l; }\n"
         "blocks() { ip -6 route show proto 211 | wc -l; }\n"
         "sh ./openvpn &\n"
         "for i in $(seq 300); do [ -e up ] && break; sleep 0.1; done\n"
         // The watch is forked by route-up and may not have started its program yet.
         "for i in $(seq 20); do [ $(watchers) = 1 ] && break; sleep 0.1; done\n"
         "echo \"while up: $(watchers) watch, $(blocks) routes\"\n"
         "touch looked\n"
         "wait\n"
         "for i in $(seq 50); do [ $(blocks) = 0 ] && [ $(watchers) = 0 ] && break; sleep 0.1; "
         "done\n"
         "echo \"after: $(watchers) watch, $(blocks) routes\"\n";
  // The cd makes the scripts' relative names resolve in the folder, and unshare confines the
  // routes and the watch to this run.
  const ProgramResult result = RunProgram({"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                                           "cd '" + folder.path().string() + "' && sh ./check"});
  EXPECT_EQ(result.output, "while up: 1 watch, 2 routes\nafter: 0 watch, 0 routes\n");
}

}  // namespace
}  // namespace quelin::testing
