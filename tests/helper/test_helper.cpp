/*
 * Tests RunHelper, the privileged helper's entry point, against a temporary machine made of a
 * settings file in registry-export form and a profile folder, with the settings naming a fake
 * openvpn script. Each test calls Run, which passes the arguments, the places and this process's
 * uid as the caller's, and keeps what the helper wrote in messages. The fake records its
 * arguments, its working folder and where its descriptor 3 leads in started.txt, so a missing
 * started.txt shows that nothing was started. The cases check the command line openvpn gets,
 * refused requests, refused settings, and openvpn's end once its caller is gone.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/helper_main.h"
#include "helper/helper_run.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;

// Readable by all, as installed profiles and settings are.
void WriteFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  // Same as the support function, with 0644 as the default mode.
  testing::WriteFile(path, text, mode);
}

// A machine as the helper sees it: machine settings naming a fake openvpn and a profile folder
// with a profile, odd entries beside it, and a private folder for the caller's socket. The fake
// writes its arguments, its folder and where its descriptor 3 leads to started.txt, then waits
// for SIGTERM when asked to (a profile named wait.ovpn).
class HelperTest : public ::testing::Test {
 protected:
  // Beside good.ovpn it makes entries that must be refused: a link leading outside the folder, a
  // folder and a FIFO named .ovpn, and a profile outside. sockets is 0700 so only its owner may
  // enter it.
  HelperTest() {
    fs::create_directory(profiles);
    fs::permissions(profiles, fs::perms(0755));
    WriteFile(profiles / "good.ovpn", "client\n");
    WriteFile(profiles / "wait.ovpn", "client\n");
    WriteFile(root / "outside.ovpn", "client\n");
    fs::create_symlink(root / "outside.ovpn", profiles / "link.ovpn");
    fs::create_directory(profiles / "folder.ovpn");
    mkfifo((profiles / "pipe.ovpn").c_str(), 0644);
    fs::create_directory(sockets);
    fs::permissions(sockets, fs::perms(0700));
    // $2 is the profile, as --config comes first; for wait.ovpn a TERM trap appends TERM to
    // started.txt and exits 0, and the loop keeps it running until then.
    WriteFile(fakeOpenVpn,
              "#!/bin/sh\n"
              "case \"$2\" in wait.ovpn)\n"
              "  trap 'echo TERM >> \"" +
                  started.string() +
                  "\"; exit 0' TERM;;\n"
                  "esac\n"
                  "{ echo \"$@\"; pwd; readlink /proc/self/fd/3; } > '" +
                  started.string() +
                  "'\n"
                  "case \"$2\" in wait.ovpn) while :; do sleep 0.05; done;; esac\n",
              fs::perms(0755));
    Settings("\"exe_path\"=\"" + fakeOpenVpn.string() + "\"\n\"config_dir\"=\"" +
             profiles.string() + "\"\n");
  }

  // Rewrites the whole settings file, so each call replaces every earlier value.
  void Settings(const std::string& values, fs::perms mode = fs::perms(0644)) {
    WriteFile(hive,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\n" +
                  values,
              mode);
  }

  std::vector<std::string> Request(const std::string& profile) const {
    return {"--config",     profile,
            "--management", (sockets / "mgmt").string(),
            "unix",         "--management-query-passwords"};
  }

  // With the default empty caller no process is tied to the run; only the last test passes one.
  int Run(const std::vector<std::string>& arguments, const UniqueFd& caller = UniqueFd()) {
    std::ostringstream out;
    const int code = RunHelper(arguments, places(), geteuid(), caller, out);
    messages = out.str();
    return code;
  }

  HelperPlaces places() const {
    return {hive.string(), profiles.string(), "/nonexistent/openvpn", geteuid()};
  }

  testing::TempDir root;
  const fs::path profiles = root / "profiles";
  const fs::path sockets = root / "sockets";
  const fs::path hive = root / "machine.reg";
  const fs::path fakeOpenVpn = root / "openvpn";
  const fs::path started = root / "started.txt";
  std::string messages;
};

// The socket path comes back as /proc/self/fd/3/mgmt, through an open descriptor of the checked
// folder; the caller's user name is added with --management-client-user, and openvpn runs in the
// profile folder.
TEST_F(HelperTest, StartsTheMachinesOpenVpnWithTheCheckedRequestOnly) {
  EXPECT_EQ(Run(Request("good.ovpn")), 0) << messages;
  std::istringstream lines(ReadFile(started));
  std::string arguments, folder, socketFolder;
  std::getline(lines, arguments);
  std::getline(lines, folder);
  std::getline(lines, socketFolder);
  EXPECT_EQ(arguments,
            "--config good.ovpn --management /proc/self/fd/3/mgmt unix "
            "--management-client-user " +
                std::string(getpwuid(geteuid())->pw_name) + " --management-query-passwords");
  EXPECT_EQ(folder, profiles.string());
  // The socket is made through the folder that was checked, whatever its name leads to later.
  EXPECT_EQ(socketFolder, sockets.string());
}

TEST_F(HelperTest, RefusesWhatCouldRunCodeAsRootAndStartsNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string tcp = "--management";
  const Case cases[] = {
      {"profile outside the folder", Request((root / "outside.ovpn").string()),
       "is not a file name inside the profile folder"},
      {"profile through ..", Request("../outside.ovpn"),
       "is not a file name inside the profile folder"},
      {"the folder's parent", Request(".."), "is not a file name inside the profile folder"},
      {"profile through a symbolic link", Request("link.ovpn"),
       "link.ovpn in " + profiles.string() + " is a symbolic link"},
      {"a folder", Request("folder.ovpn"),
       "folder.ovpn in " + profiles.string() + " is not a plain file"},
      {"a FIFO", Request("pipe.ovpn"),
       "pipe.ovpn in " + profiles.string() + " is not a plain file"},
      {"a missing profile", Request("none.ovpn"),
       "none.ovpn in " + profiles.string() + " cannot be opened"},
      {"an option it does not allow",
       {"--config", "good.ovpn", "--up", "/bin/sh", "--management", (sockets / "m").string(),
        "unix"},
       "option --up is not allowed"},
      {"a script option after the request",
       {"--config", "good.ovpn", "--management", (sockets / "m").string(), "unix",
        "--script-security", "2"},
       "option --script-security is not allowed"},
      {"an openvpn program named by the caller",
       {"/bin/sh", "--config", "good.ovpn", "--management", (sockets / "m").string(), "unix"},
       "the openvpn program is not named by the caller"},
      {"no management socket", {"--config", "good.ovpn"}, "no management socket named"},
      {"management over TCP",
       {"--config", "good.ovpn", "--management", "127.0.0.1", "7505"},
       "must be a Unix socket"},
      {"socket in a folder others may enter",
       {"--config", "good.ovpn", "--management", "/tmp/mgmt", "unix"},
       "must lie in a folder of the caller's own that no one else may enter"},
      {"socket through ..",
       {"--config", "good.ovpn", "--management", (sockets / "..").string(), "unix"},
       "is not a file name in an absolute folder"},
  };
  // rfind at 0 checks the refusal prefix begins the messages; started.txt must not exist
  // afterwards.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), kHelperRefused) << c.what;
    EXPECT_EQ(messages.rfind("quelin-openvpn-helper: Refused: ", 0), 0u) << c.what << messages;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.what << ": " << messages;
    EXPECT_FALSE(fs::exists(started)) << c.what;
  }
}

TEST_F(HelperTest, RefusesMachineSettingsOthersMayChange) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"settings writable by others", [&] { fs::permissions(hive, fs::perms(0666)); },
       "the machine settings " + hive.string() + " may be changed by others"},
      {"a profile folder writable by others", [&] { fs::permissions(profiles, fs::perms(0777)); },
       "the profile folder " + profiles.string() + " may be changed by others"},
      {"settings that do not parse", [&] { Settings("\"exe_path\"=oops\n"); }, "are damaged"},
      {"an openvpn program that is not one",
       [&] { Settings("\"exe_path\"=\"" + (root / "none").string() + "\"\n"); },
       "is not an executable file"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(Run(Request("good.ovpn")), kHelperRefused) << c.what;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.what << ": " << messages;
    EXPECT_FALSE(fs::exists(started)) << c.what;
    // Back to a sound machine for the next case.
    fs::permissions(hive, fs::perms(0644));
    fs::permissions(profiles, fs::perms(0755));
    Settings("\"exe_path\"=\"" + fakeOpenVpn.string() + "\"\n\"config_dir\"=\"" +
             profiles.string() + "\"\n");
  }
}

TEST_F(HelperTest, OpenVpnIsStoppedWhenTheCallerEnds) {
  // A child that sleeps until killed stands in for the client; the helper watches it through the
  // process descriptor.
  const pid_t callerPid = fork();
  if (callerPid == 0) {
    pause();
    _exit(0);
  }
  const UniqueFd caller = OpenProcessFd(callerPid);
  int code = -1;
  // Run blocks while openvpn runs, so it runs on a thread of its own.
  std::thread helper([&] { code = Run(Request("wait.ovpn"), caller); });
  // Up to 5 s for the fake to write started.txt, so the kill comes only after openvpn is running.
  for (int i = 0; i < 500 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once the caller is gone the helper sends openvpn SIGTERM, whose trap appends TERM and exits 0.
  kill(callerPid, SIGKILL);
  waitpid(callerPid, nullptr, 0);
  helper.join();

  EXPECT_EQ(code, 0);
  EXPECT_NE(ReadFile(started).find("TERM"), std::string::npos);
  EXPECT_NE(messages.find("The client has ended; openvpn is stopped."), std::string::npos)
      << messages;
}

}  // namespace
}  // namespace quelin
