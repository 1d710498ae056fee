// The privileged helper adds the options for the tunnel's name servers on its own side: our
// program, found beside the helper (here, beside this test, which runs from a folder of its own),
// as openvpn's route-up and down script, unless the profile names scripts of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper/helper_launch.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

namespace fs = std::filesystem;

// Each test needs root, a profiles folder others can read, a private socket folder, a machine hive
// whose config_dir names the profiles folder, and an executable program beside the test binary.
class HelperTunnelDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the program must be root's own, which only root can make";
    fs::create_directory(profiles);
    // Permissions are set after creation because create_directory's mode is reduced by the umask;
    // 0755 lets others read the profiles and 0700 keeps the sockets folder private.
    fs::permissions(profiles, fs::perms(0755));
    fs::create_directory(sockets);
    fs::permissions(sockets, fs::perms(0700));
    std::ofstream(root / "machine.reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\n"
           "\"config_dir\"=\""
        << profiles.string() << "\"\n";
    std::ofstream(program) << "#!/bin/sh\n";
    chmod(program.c_str(), 0755);
  }
  // Only the program needs removing by hand: it sits in the executable folder, outside the
  // temporary root.
  void TearDown() override { fs::remove(program); }

  std::vector<std::string> LaunchArguments(const std::string& profile) {
    // Truncating rewrites the single profile, so each call reads only its own text.
    std::ofstream(profiles / "x.ovpn", std::ios::trunc) << profile;
    OpenVpnLaunch launch;
    std::string refusal;
    const HelperPlaces places{(root / "machine.reg").string(), profiles.string(),
                              "/usr/sbin/openvpn", 0};
    EXPECT_TRUE(PrepareOpenVpnLaunch(
        {"--config", "x.ovpn", "--management", (sockets / "mgmt").string(), "unix"}, places,
        geteuid(), launch, refusal))
        << refusal;
    // A refusal fails the check above with its reason; the arguments are returned either way.
    return launch.arguments;
  }

  testing::TempDir root;
  const fs::path profiles = root / "profiles";
  const fs::path sockets = root / "sockets";
  // Joined by plain concatenation, so ExecutableFolder's text must end with a separator for this
  // to name a file inside it.
  const std::string program = ExecutableFolder() + "quelin-tunnel-dns";
};

TEST_F(HelperTunnelDnsTest, ProgramBesideTheHelperBecomesRouteUpAndDownAfterTheRequest) {
  const std::vector<std::string> arguments = LaunchArguments("client\ndev tun\n");
  const std::string quoted = "\"" + program + "\"";
  ASSERT_GE(arguments.size(), 6u);
  // Only the last six arguments are compared, so the options must come after everything from the
  // request, with the path quoted as one word.
  EXPECT_EQ(
      std::vector<std::string>(arguments.end() - 6, arguments.end()),
      (std::vector<std::string>{"--script-security", "2", "--route-up", quoted, "--down", quoted}));
}

TEST_F(HelperTunnelDnsTest, ProfileWithItsOwnScriptsGetsNoneOfOurs) {
  const std::vector<std::string> arguments =
      LaunchArguments("client\nscript-security 2\ndown ./own-down.sh\n");
  // The profile's own script-security and down must keep out all three of our options, not just
  // the two it names.
  for (const char* option : {"--script-security", "--route-up", "--down"})
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), option), arguments.end()) << option;
}

}  // namespace
}  // namespace quelin
