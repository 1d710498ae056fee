// Which options the engine adds to openvpn's command line for the tunnel's name servers: our
// program as route-up and down script when root owns it and the profile has no scripts of its own.
// This test runs from a folder of its own, where it puts the program beside itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "openvpn/tunnel_dns_hook.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

// A profile line counts only when the option is its first word. Leading blanks and a "--" prefix
// are allowed. Lines starting with '#' or ';' are ignored, and the word must match exactly, so
// "upx" and "up-delay" are not "up".
TEST(TunnelDnsHookTest, ProfileScriptOptionsAreFoundWhereverOpenVpnWouldReadThem) {
  struct Case {
    const char* line;
    const char* found;
  };
  const Case cases[] = {
      {"up /etc/openvpn/update-resolv-conf", "up"},
      {"down update-resolv-conf", "down"},
      {"  route-up ./routes.sh", "route-up"},
      {"--tls-verify check.sh", "tls-verify"},
      {"\tipchange x.sh", "ipchange"},
      {"# up commented.sh", ""},
      {"; down commented.sh", ""},
      {"upx something", ""},
      {"setenv up 1", ""},
      {"up-delay", ""},
  };
  TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The profile is truncated each time, so only this case's line follows the fixed header.
    std::ofstream(folder / "x.ovpn", std::ios::trunc) << "client\ndev tun\n" << c.line << "\n";
    EXPECT_EQ(ProfileScriptOption((folder / "x.ovpn").string()), c.found);
  }
}

// Needs root because the program must be root's own. SetUp writes a profile with no script
// options, so only the program decides the result; TearDown removes the program.
class TunnelDnsOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the program must be root's own, which only root can make";
    std::ofstream(profile()) << "client\ndev tun\nremote 192.0.2.1\n";
  }
  void TearDown() override { std::filesystem::remove(program); }

  std::string profile() const { return (folder / "x.ovpn").string(); }

  TempDir folder;
  const std::string program = ExecutableFolder() + "quelin-tunnel-dns";
};

TEST_F(TunnelDnsOptionsTest, RootsOwnProgramBesideTheClientBecomesRouteUpAndDown) {
  // A root-owned program with mode 0755 is passed, quoted, as both route-up and down, with
  // script-security 2 and no note.
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  const TunnelDnsOptions options = TunnelDnsOpenVpnOptions(profile());
  const std::string quoted = "\"" + program + "\"";
  EXPECT_EQ(options.arguments, (std::vector<std::string>{"--script-security", "2", "--route-up",
                                                         quoted, "--down", quoted}));
  EXPECT_TRUE(options.note.empty());
}

// An ordinary user's client goes through the privileged helper, which refuses script options from
// its caller and adds its own.
TEST_F(TunnelDnsOptionsTest, ClientNotRunningAsRootPassesNone) {
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  // The child drops its effective user to 65534, so the parent stays root. Exit codes are 2 if
  // seteuid fails, 1 if the options are wrong and 0 if they are empty with a note. _exit skips the
  // test framework's cleanup in the child.
  const pid_t child = fork();
  if (child == 0) {
    if (seteuid(65534) != 0)
      _exit(2);
    const TunnelDnsOptions options = TunnelDnsOpenVpnOptions(profile());
    _exit(options.arguments.empty() && !options.note.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TunnelDnsOptionsTest, ProgramOthersMayChangeIsNeverRunAsRoot) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // Group-writable, world-writable or not owned by root: each must give no arguments and a note.
  const Case cases[] = {
      {"group may write", 0775, 0}, {"others may write", 0757, 0}, {"a user's own", 0755, 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n";
    ASSERT_EQ(chown(program.c_str(), c.owner, 0), 0);
    chmod(program.c_str(), c.mode);
    const TunnelDnsOptions options = TunnelDnsOpenVpnOptions(profile());
    EXPECT_TRUE(options.arguments.empty());
    EXPECT_NE(options.note.find("is not root's own program"), std::string::npos) << options.note;
  }
}

TEST_F(TunnelDnsOptionsTest, ProfileWithItsOwnUpScriptKeepsItAndIsToldWhy) {
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  // An up script of the profile's own wins: no arguments are added and the note names the option
  // found.
  std::ofstream(profile(), std::ios::app) << "script-security 2\nup /etc/openvpn/own-up.sh\n";
  const TunnelDnsOptions options = TunnelDnsOpenVpnOptions(profile());
  EXPECT_TRUE(options.arguments.empty());
  EXPECT_EQ(options.note, "the tunnel's name servers are left to the profile's own scripts (up)");
}

}  // namespace
}  // namespace quelin::testing
