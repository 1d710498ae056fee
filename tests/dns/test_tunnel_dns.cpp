// The ways of giving the tunnel's name servers to the system, against real files in a temporary
// folder and stand-ins for resolvconf and ip that record how they were called.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dns/ipv6_block.h"
#include "dns/pushed_options.h"
#include "dns/resolv_conf.h"
#include "dns/tunnel_dns.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

constexpr const char* kPrevious = "# the machine's own\nnameserver 192.0.2.53\noptions edns0\n";

std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

TunnelDnsPlan Plan(std::map<std::string, std::string> variables) {
  return ReadPushedOptions([&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(PushedOptionsTest, ReadsServersDomainsAndRoutesAndRefusesWhatIsNotAnAddressOrName) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> servers;
    std::vector<std::string> domains;
    std::size_t dropped;
    bool blocksIpv6;
  };
  const Case cases[] = {
      {"IPv4 and IPv6 servers, both domain kinds, in pushed order",
       {{"dev", "tun0"},
        {"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
        {"foreign_option_2", "dhcp-option DNS6 fd00::53"},
        {"foreign_option_3", "dhcp-option DOMAIN corp.example"},
        {"foreign_option_4", "dhcp-option DOMAIN-SEARCH lab.example"},
        {"foreign_option_5", "dhcp-option DNS 10.8.0.1"}},
       {"10.8.0.1", "fd00::53"},
       {"corp.example", "lab.example"},
       0,
       false},
      {"other foreign options are not ours",
       {{"foreign_option_1", "dhcp-option WINS 10.8.0.9"},
        {"foreign_option_2", "dhcp-option NTP 10.8.0.9"}},
       {},
       {},
       0,
       false},
      {"numbering stops at the first gap",
       {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
        {"foreign_option_3", "dhcp-option DNS 10.8.0.3"}},
       {"10.8.0.1"},
       {},
       0,
       false},
      {"a line break, a name for a server, an extra word: refused",
       {{"foreign_option_1", "dhcp-option DNS 10.8.0.1\noptions ndots:15"},
        {"foreign_option_2", "dhcp-option DNS ns.example"},
        {"foreign_option_3", "dhcp-option DOMAIN a.example\nnameserver 203.0.113.1"},
        {"foreign_option_4", "dhcp-option DOMAIN a.example b.example"},
        {"foreign_option_5", "dhcp-option DOMAIN -x.example"}},
       {},
       {},
       5,
       false},
      {"IPv4 default route only: IPv6 is blocked", {{"redirect_gateway", "1"}}, {}, {}, 0, true},
      {"IPv4 and IPv6 default routes: nothing to block",
       {{"redirect_gateway", "2"}, {"route_ipv6_network_1", "2000::/3"}},
       {},
       {},
       0,
       false},
      {"an IPv6 route of one network only does not carry the default",
       {{"redirect_gateway", "1"}, {"route_ipv6_network_1", "fd00:1::/64"}},
       {},
       {},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TunnelDnsPlan plan = Plan(c.environment);
    EXPECT_EQ(plan.servers, c.servers);
    EXPECT_EQ(plan.domains, c.domains);
    EXPECT_EQ(plan.dropped.size(), c.dropped);
    EXPECT_EQ(plan.BlocksIpv6(), c.blocksIpv6);
  }
}

// The loopback device stands in for the tunnel's: it always exists.
class TunnelDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(resolvConf(), kPrevious);
    system.resolvConf = resolvConf();
    system.stateFolder = folder / "state";
    system.resolvconfCandidates = {};
    system.ipCandidates = {StandIn("ip").string()};
    system.ipv6Routes = folder / "ipv6_route";  // none yet: a kernel without IPv6
    system.useResolved = false;
  }

  std::filesystem::path resolvConf() const { return folder / "resolv.conf"; }

  // A program that appends its arguments, and what it read, to <name>.calls.
  std::filesystem::path StandIn(const std::string& name) {
    const std::filesystem::path path = folder / name;
    Write(path, "#!/bin/sh\necho \"$*\" >> '" + path.string() + ".calls'\ncat >> '" +
                    path.string() + ".calls'\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string Calls(const std::string& name) const { return Read(folder / (name + ".calls")); }

  std::vector<std::string> StateFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(system.stateFolder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  static TunnelDnsPlan Tunnel(const std::string& server, bool defaultRoute = false) {
    TunnelDnsPlan plan;
    plan.device = "lo";
    plan.servers = {server};
    plan.domains = {"corp.example"};
    plan.takesDefaultRoute = defaultRoute;
    return plan;
  }

  TempDir folder;
  TunnelDnsSystem system;
};

TEST_F(TunnelDnsTest, RewrittenFileComesBackByteForByteAndTheBackupGoes) {
  const TunnelDnsOutcome outcome = ApplyTunnelDns(Tunnel("10.8.0.1"), system);
  EXPECT_TRUE(outcome.applied) << outcome.logLine;
  EXPECT_TRUE(outcome.needsWatch);
  EXPECT_EQ(
      outcome.logLine.rfind("Tunnel name servers: " + resolvConf().string() + " rewritten", 0), 0u)
      << outcome.logLine;
  EXPECT_EQ(Read(resolvConf()),
            "# Written by Quelin while the tunnel lo is up; the previous file comes back when it "
            "goes down.\nnameserver 10.8.0.1\nsearch corp.example\noptions edns0\n");

  const std::string removed = RemoveTunnelDns("lo", system);
  EXPECT_EQ(Read(resolvConf()), kPrevious);
  EXPECT_NE(removed.find("put back"), std::string::npos) << removed;
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"lock"});
  // Whoever comes second (the watch after the down script) finds no file to put back.
  EXPECT_EQ(RemoveTunnelDns("lo", system).find("put back"), std::string::npos);
  EXPECT_EQ(Read(resolvConf()), kPrevious);
}

TEST_F(TunnelDnsTest, BackupOfACrashedRunIsPutBackBeforeTheNextOneIsKept) {
  ASSERT_TRUE(ApplyTunnelDns(Tunnel("10.8.0.1"), system).applied);
  // The run dies without its down script; the next tunnel comes up over its file.
  ASSERT_TRUE(ApplyTunnelDns(Tunnel("10.9.0.1"), system).applied);
  EXPECT_NE(Read(resolvConf()).find("nameserver 10.9.0.1\n"), std::string::npos);
  EXPECT_EQ(Read(resolvConf()).find("10.8.0.1"), std::string::npos);
  RemoveTunnelDns("lo", system);
  EXPECT_EQ(Read(resolvConf()), kPrevious);
}

TEST_F(TunnelDnsTest, FileThatSomeoneElseRewroteMeanwhileIsKept) {
  ASSERT_TRUE(ApplyTunnelDns(Tunnel("10.8.0.1"), system).applied);
  Write(resolvConf(), "nameserver 198.51.100.1\n");  // a network manager's newer file
  const std::string removed = RemoveTunnelDns("lo", system);
  EXPECT_EQ(Read(resolvConf()), "nameserver 198.51.100.1\n");
  EXPECT_NE(removed.find("changed by someone else"), std::string::npos) << removed;
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"lock"});
}

// Two tunnels up at once (two users'), the second written over the first one's file: whichever
// ends first, the one still up keeps its name servers, and once both have ended the machine's own
// file is back and no backup is left.
TEST_F(TunnelDnsTest, TwoTunnelsUpAtOnceGiveTheMachineItsOwnFileBackInEitherOrder) {
  struct Case {
    const char* name;
    const char* firstToEnd;
    const char* secondToEnd;
    const char* serverBetween;  // in the file while the other tunnel is still up
  };
  const Case cases[] = {
      {"the later tunnel ends first", "tun1", "tun0", "nameserver 10.8.0.1\n"},
      {"the earlier tunnel ends first", "tun0", "tun1", "nameserver 10.9.0.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(resolvConf(), kPrevious);
    std::filesystem::remove_all(system.stateFolder);
    std::filesystem::create_directories(system.stateFolder);
    ResolvConfFile file(resolvConf(), system.stateFolder);
    TunnelDnsPlan earlier = Tunnel("10.8.0.1");
    earlier.device = "tun0";
    TunnelDnsPlan later = Tunnel("10.9.0.1");
    later.device = "tun1";
    std::string error;
    ASSERT_TRUE(file.Apply(earlier, error)) << error;
    ASSERT_TRUE(file.Apply(later, error)) << error;

    file.Restore(c.firstToEnd);
    EXPECT_NE(Read(resolvConf()).find(c.serverBetween), std::string::npos) << Read(resolvConf());
    file.Restore(c.secondToEnd);
    EXPECT_EQ(Read(resolvConf()), kPrevious);
    EXPECT_EQ(StateFiles(), std::vector<std::string>{});
  }
}

TEST_F(TunnelDnsTest, ResolvconfGetsARecordOfItsOwnAndTheFileIsLeftAlone) {
  system.resolvconfCandidates = {(folder / "missing").string(), StandIn("resolvconf").string()};
  const TunnelDnsOutcome outcome = ApplyTunnelDns(Tunnel("fd00::53"), system);
  EXPECT_TRUE(outcome.applied) << outcome.logLine;
  EXPECT_NE(outcome.logLine.find("resolvconf, record lo.quelin"), std::string::npos)
      << outcome.logLine;
  RemoveTunnelDns("lo", system);
  EXPECT_EQ(Calls("resolvconf"),
            "-a lo.quelin\nnameserver fd00::53\nsearch corp.example\n-d lo.quelin\n");
  EXPECT_EQ(Read(resolvConf()), kPrevious);
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"lock"});
}

// Lines of /proc/net/ipv6_route: the block's two unreachable routes, and a default route.
constexpr char kBlockRoutes[] =
    "00000000000000000000000000000000 01 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000400 00000001 00000000 00200200       lo\n"
    "80000000000000000000000000000000 01 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000400 00000001 00000000 00200200       lo\n";
constexpr char kDefaultRoute[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
constexpr char kUndo[] =
    "-6 route del unreachable ::/1 proto 211\n-6 route del unreachable 8000::/1 proto 211\n";

TEST_F(TunnelDnsTest, Ipv4OnlyDefaultRouteBlocksIpv6UntilTheTunnelGoes) {
  Write(system.ipv6Routes, kDefaultRoute);
  const TunnelDnsOutcome outcome = ApplyTunnelDns(Tunnel("10.8.0.1", true), system);
  EXPECT_NE(outcome.logLine.find("IPv6 blocked"), std::string::npos) << outcome.logLine;
  const std::string block =
      "-6 route replace unreachable ::/1 proto 211\n"
      "-6 route replace unreachable 8000::/1 proto 211\n";
  EXPECT_EQ(Calls("ip"), block);
  Write(system.ipv6Routes, std::string(kDefaultRoute) + kBlockRoutes);  // as ip would have made
  RemoveTunnelDns("lo", system);
  EXPECT_EQ(Calls("ip"), block + kUndo);
}

// Every apply and remove first takes away what an earlier run may have left; ip is run for that
// only when the route table may hold it.
TEST_F(TunnelDnsTest, IpIsRunToUnblockOnlyWhenTheTableMayHoldTheBlock) {
  struct Case {
    const char* name;
    std::optional<std::string> table;  // empty: no table at all
    bool undone;
  };
  const std::string otherHalfRoute =  // a real route to 8000::/1, not an unreachable one
      "80000000000000000000000000000000 01 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
  const Case cases[] = {
      {"a kernel without IPv6", std::nullopt, false},
      {"only a default route", kDefaultRoute, false},
      {"someone's real route to one half", otherHalfRoute, false},
      {"a crashed run's block", std::string(kDefaultRoute) + kBlockRoutes, true},
      {"one half of it", std::string(kBlockRoutes).substr(0, std::strlen(kBlockRoutes) / 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(system.ipv6Routes);
    std::filesystem::remove(folder / "ip.calls");
    if (c.table)
      Write(system.ipv6Routes, *c.table);
    RemoveTunnelDns("lo", system);
    EXPECT_EQ(Calls("ip"), c.undone ? kUndo : "");
  }
}

// The block serves every tunnel on the machine that needs it, so it goes with the last of them:
// the end of one tunnel (another user's, say) must never let IPv6 leave beside another that is
// still up. A tunnel that ended without taking its part back (its device is gone) holds nothing.
TEST_F(TunnelDnsTest, Ipv6BlockStaysWhileAnotherTunnelThatNeedsItIsUp) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // after the tunnel on "lo" blocked IPv6
    const char* endingDevice;
    bool undone;
  };
  const Case cases[] = {
      {"this tunnel ends", [] {}, "lo", true},
      {"another tunnel ends, its device already gone", [] {}, "tun9", false},
      {"a tunnel that is gone left its part, this one ends",
       [&] {
         std::string error;
         EXPECT_TRUE(Ipv6Block(system.ipCandidates, system.ipv6Routes, system.stateFolder)
                         .Apply("tun9", error))
             << error;
       },
       "lo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(system.stateFolder);
    Write(system.ipv6Routes, kDefaultRoute);
    ASSERT_TRUE(ApplyTunnelDns(Tunnel("10.8.0.1", true), system).applied);
    Write(system.ipv6Routes, std::string(kDefaultRoute) + kBlockRoutes);  // as ip would have made
    c.meanwhile();
    std::filesystem::remove(folder / "ip.calls");

    RemoveTunnelDns(c.endingDevice, system);
    EXPECT_EQ(Calls("ip"), c.undone ? kUndo : "");
    RemoveTunnelDns("lo", system);
  }
}

TEST_F(TunnelDnsTest, NothingPushedChangesNothing) {
  TunnelDnsPlan plan;
  plan.device = "lo";
  const TunnelDnsOutcome outcome = ApplyTunnelDns(plan, system);
  EXPECT_TRUE(outcome.applied);
  EXPECT_FALSE(outcome.needsWatch);
  EXPECT_EQ(outcome.logLine,
            "Tunnel name servers: none pushed; the system's resolver is unchanged");
  EXPECT_EQ(Read(resolvConf()), kPrevious);
}

TEST_F(TunnelDnsTest, UnknownOrUnsafeDeviceChangesNothing) {
  for (const std::string device : {"nosuchdev0", "../etc", ""}) {
    SCOPED_TRACE(device);
    TunnelDnsPlan plan = Tunnel("10.8.0.1");
    plan.device = device;
    const TunnelDnsOutcome outcome = ApplyTunnelDns(plan, system);
    EXPECT_FALSE(outcome.applied);
    EXPECT_EQ(Read(resolvConf()), kPrevious);
  }
}

}  // namespace
}  // namespace quelin::testing
