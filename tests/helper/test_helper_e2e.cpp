// An ordinary user brings a tunnel up through the real pkexec, a real polkitd on a private system
// bus, and the privileged helper: the client runs as a user the test creates, in a mount namespace
// of the test's own that shows the test's polkit action, rules and machine settings in the
// system's places. The tunnel comes up against the test's server and goes down on request, and
// when the client is killed; no root process is left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openvpn/engine_messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tunnel_rights.h"
#include "tests/support/files.h"
#include "tests/support/private_polkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vpn_rig.h"

namespace quelin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A name of this test process's own: runs of other build trees may be under way beside it.
const std::string kUser = "quelin-e2e-" + std::to_string(getpid());
constexpr const char* kPassword = "e2e pass\"word";
// Generous: the machine may be busy with builds.
constexpr auto kBound = 60s;

using testing::WriteFile;

bool RunQuietly(const std::vector<std::string>& arguments) {
  std::string error;
  auto process = Process::Start({arguments.front(), arguments, {}, std::nullopt, false}, error);
  return process && process->WaitForExit(kBound) && process->ExitCode() == 0;
}

// The test makes /etc/quelin when missing and removes it at its end, which would take it from
// under a case of another build tree's run: each case holds this lock from before that change to
// after it.
class MachineLock {
 public:
  MachineLock()
      : fd_(open("/run/lock/quelin-helper-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock /run/lock/quelin-helper-e2e.lock");
  }
  ~MachineLock() { close(fd_); }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_;
};

// A system user of the test's own, removed again at the end.
class TestUser {
 public:
  TestUser() {
    if (!RunQuietly({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                     "/usr/sbin/nologin", kUser})) {
      throw std::runtime_error("useradd failed");
    }
    const passwd* entry = getpwnam(kUser.c_str());
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    fs::permissions(home.path(), fs::perms(0700));
    if (chown(home.path().c_str(), uid, gid) != 0)
      throw std::runtime_error("cannot give the user a home");
  }
  ~TestUser() { RunQuietly({"/usr/sbin/userdel", kUser}); }

  uid_t uid = 0;
  gid_t gid = 0;
  TempDir home;
};

// Processes whose program is the given file (read from /proc as root).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program)
      found.push_back(std::stoi(name));
  }
  return found;
}

uid_t OwnerOf(pid_t pid) {
  struct stat info {};
  stat(("/proc/" + std::to_string(pid)).c_str(), &info);
  return info.st_uid;
}

// The client as the test user, with its lines collected by a thread of the test.
class UserClient {
 public:
  UserClient(const TestUser& user, const std::string& profile) {
    const std::string program = ExecutableFolder() + "helper_e2e_client";
    ProcessSpec spec;
    spec.program = "/usr/bin/setpriv";
    spec.arguments = {"setpriv",
                      "--reuid=" + std::to_string(user.uid),
                      "--regid=" + std::to_string(user.gid),
                      "--clear-groups",
                      "/usr/bin/env",
                      "-i",
                      "HOME=" + user.home.path().string(),
                      "PATH=/usr/bin:/bin",
                      program,
                      kUser,
                      kPassword,
                      profile};
    std::string error;
    process_ = Process::Start(spec, error);
    if (!process_)
      throw std::runtime_error(error);
    reader_ = std::thread([this] { Read(); });
  }
  ~UserClient() {
    process_->Signal(SIGKILL);
    process_->WaitForExit(kBound);
    process_->CloseInputWriter();
    reader_.join();
  }

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    process_->Write(line.data(), line.size());
  }
  bool WaitForLine(const std::string& line, std::chrono::milliseconds bound = kBound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, bound, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_)
      all += line + "\n";
    return all;
  }
  pid_t Id() const { return process_->Id(); }
  void Kill() { process_->Signal(SIGKILL); }

 private:
  void Read() {
    std::string pending;
    char buffer[1024];
    for (long got; (got = process_->Read(buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
  }

  std::unique_ptr<Process> process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class HelperEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = VpnRig::MissingPrerequisite(); !missing.empty())
      GTEST_SKIP() << missing;
    if (std::string missing = PrivatePolkit::MissingPrerequisite(); !missing.empty())
      GTEST_SKIP() << missing;
    helper = fs::canonical(PrivilegedHelperPath());
    machineLock = std::make_unique<MachineLock>();
    EnterPrivateMountNamespace();
    user = std::make_unique<TestUser>();

    // The client's profile folder is the helper's too: the machine settings name it.
    const fs::path profiles = ExecutableFolder() + "Servers";
    fs::create_directories(profiles);
    fs::permissions(profiles, fs::perms(0755));
    rig = std::make_unique<VpnRig>(profiles, kUser, kPassword);
    fs::permissions(profiles / rig->ProfileFileName(), fs::perms(0644));

    // openvpn inside the client namespace; the client's own version query runs it as the user.
    const fs::path wrapper = machine / "openvpn";
    WriteFile(wrapper,
              "#!/bin/sh\ncase \"$1\" in --version) exec /usr/sbin/openvpn --version;; esac\n"
              "exec /usr/sbin/ip netns exec " +
                  rig->ClientNamespace() + " /usr/sbin/openvpn \"$@\"\n",
              fs::perms(0755));
    WriteFile(machine / "machine.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\n"
              "\"exe_path\"=\"" +
                  wrapper.string() + "\"\n\"config_dir\"=\"" + profiles.string() + "\"\n",
              fs::perms(0644));
    fs::permissions(machine.path(), fs::perms(0755));
    madeEtcQuelin = !fs::exists("/etc/quelin") && fs::create_directory("/etc/quelin");
    BindMount(machine.path(), "/etc/quelin");

    const fs::path action = policyFolder / (std::string(kPolkitAction) + ".policy");
    WriteFile(action,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<policyconfig>\n"
              "  <action id=\"" +
                  std::string(kPolkitAction) +
                  "\">\n"
                  "    <description>test</description><message>test</message>\n"
                  "    <defaults><allow_any>no</allow_any><allow_inactive>no</allow_inactive>"
                  "<allow_active>yes</allow_active></defaults>\n"
                  "    <annotate key=\"org.freedesktop.policykit.exec.path\">" +
                  helper.string() + "</annotate>\n  </action>\n</policyconfig>\n",
              fs::perms(0644));
    // Without logind no one is in an active session: the test's user is granted the action by a
    // rule, as an administrator would (or refused it, when the test says so).
    polkit = std::make_unique<PrivatePolkit>(
        action, "polkit.addRule(function(action, subject) {\n  if (action.id == \"" +
                    std::string(kPolkitAction) + "\" && subject.user == \"" + kUser +
                    "\")\n    return polkit.Result." + (Granted() ? "YES" : "NO") + ";\n});\n");
  }

  virtual bool Granted() const { return true; }

  void TearDown() override {
    rig.reset();
    polkit.reset();
    user.reset();
    if (madeEtcQuelin) {
      umount("/etc/quelin");
      fs::remove("/etc/quelin");
    }
    machineLock.reset();
  }

  // The client's log.txt as UTF-8 (its text is ASCII).
  std::string ClientLog() const {
    std::ifstream in(user->home / ".local/state/quelin/log.txt", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {}), text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += bytes[i];
    return text;
  }

  bool NoRootProcessLeft() {
    return WaitUntil([&] { return rig->ClientProcesses().empty() && ProcessesOf(helper).empty(); });
  }

  fs::path helper;
  std::unique_ptr<MachineLock> machineLock;
  TempDir machine;
  TempDir policyFolder;
  bool madeEtcQuelin = false;
  std::unique_ptr<TestUser> user;
  std::unique_ptr<VpnRig> rig;
  std::unique_ptr<PrivatePolkit> polkit;
};

TEST_F(HelperEndToEnd, AUserBringsTheTunnelUpThroughPkexecAndTakesItDown) {
  UserClient client(*user, rig->ProfileFileName());
  ASSERT_TRUE(client.WaitForLine("ready")) << client.Output();
  client.Send("connect");
  ASSERT_TRUE(client.WaitForLine("connected")) << client.Output();
  EXPECT_EQ(rig->ClientTunAddress(), "10.214.0.2/24");
  EXPECT_EQ(rig->TunnelTrafficProblem(), "");
  // openvpn runs as root, under the helper that pkexec started for the client.
  const std::vector<pid_t> helpers = ProcessesOf(helper);
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_EQ(OwnerOf(helpers[0]), 0u);
  EXPECT_EQ(OwnerOf(client.Id()), user->uid);

  client.Send("disconnect");
  ASSERT_TRUE(client.WaitForLine("disconnected")) << client.Output();
  EXPECT_TRUE(NoRootProcessLeft());
  EXPECT_TRUE(rig->ClientTunAddress().empty());
  EXPECT_EQ(client.Output().find("message:"), std::string::npos) << client.Output();
  // The user's log, in the user's state folder, has the helper's start and openvpn's own lines,
  // down to the end it was asked for over the management interface.
  const std::string log = ClientLog();
  EXPECT_NE(log.find(", through pkexec " + helper.string() + " --config "), std::string::npos)
      << log;
  EXPECT_NE(log.find("SIGTERM[hard,] received, process exiting"), std::string::npos) << log;
}

TEST_F(HelperEndToEnd, KillingTheClientTakesTheTunnelDown) {
  UserClient client(*user, rig->ProfileFileName());
  ASSERT_TRUE(client.WaitForLine("ready")) << client.Output();
  client.Send("connect");
  ASSERT_TRUE(client.WaitForLine("connected")) << client.Output();
  ASSERT_FALSE(ProcessesOf(helper).empty());

  client.Kill();
  EXPECT_TRUE(NoRootProcessLeft());
  EXPECT_TRUE(rig->ClientTunAddress().empty());
}

class HelperEndToEndRefused : public HelperEndToEnd {
 protected:
  bool Granted() const override { return false; }
};

TEST_F(HelperEndToEndRefused, AUserTheAdministratorRefusesIsToldSoAndGetsNoTunnel) {
  UserClient client(*user, rig->ProfileFileName());
  ASSERT_TRUE(client.WaitForLine("ready")) << client.Output();
  client.Send("connect");
  ASSERT_TRUE(client.WaitForLine("disconnected")) << client.Output();
  EXPECT_TRUE(client.WaitForLine("message: " + FormatEngineMessage(1260))) << client.Output();
  EXPECT_TRUE(rig->ClientTunAddress().empty());
  EXPECT_TRUE(NoRootProcessLeft());
  EXPECT_NE(ClientLog().find("Not authorized"), std::string::npos) << ClientLog();
}

}  // namespace
}  // namespace quelin::testing
