/*
 * Tests the OpenVPN version check in two layers. ClassifyVersionLine is a pure function that turns
 * the first line of "openvpn --version" output into an old-version flag and the text that marks a
 * finished connection. CheckOpenVpnVersion runs the program named in the shared engineOptions and
 * stores that result back into it. The fixture resets those options, routes dialogs to a recorder
 * and clears slot 0's held output before each test. Fake openvpn shell scripts written to a
 * temporary folder then drive the check through success, a left-behind child, a hang, a missing
 * program and a real installed openvpn.
 */
#include "openvpn/version_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/output_reader.h"
#include "platform/process.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;

// Each row pairs a first output line with the expected flag and connected text. The rows cover
// major versions 2, 1 and 3, and 2.0 betas with one- and two-digit numbers. They also cover a line
// that stops right after the beta number, and lines too short to reach the characters that decide.
TEST(ClassifyVersionLine, DecidesByTheNinthAndEleventhCharacters) {
  struct Case {
    const char* line;
    int oldVersion;
    const char* connectedText;
  } cases[] = {
      {"OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)]", 0, kNewConnectedText},
      {"OpenVPN 2.1.4 i686-pc-mingw32", 0, kNewConnectedText},
      {"OpenVPN 2.0.9 Win32-MSVC++", 0, kNewConnectedText},
      {"OpenVPN 2.0_beta5 Win32", 1, kOldConnectedText},
      {"OpenVPN 2.0_beta7 Win32", 0, kOldConnectedText},
      {"OpenVPN 2.0_beta16 Win32", 0, kNewConnectedText},
      // Nothing after the beta number is not a blank after it.
      {"OpenVPN 2.0_beta5", 0, kNewConnectedText},
      {"OpenVPN 1.6.0 i686", 1, kOldConnectedText},
      {"OpenVPN 3.0.0 x86_64", 0, kOldConnectedText},
      {"OpenVPN 2", 0, kNewConnectedText},
      {"OpenVPN", 0, kOldConnectedText},
      {"", 0, kOldConnectedText},
  };
  for (const Case& c : cases) {
    const OpenVpnVersion version = ClassifyVersionLine(c.line);
    // Streaming the line makes a failing row name itself in the report.
    EXPECT_EQ(version.oldVersion, c.oldVersion) << c.line;
    EXPECT_STREQ(version.connectedText, c.connectedText) << c.line;
  }
}

// Each test gets fresh engine options, a recorder for dialogs and a temporary folder that holds
// the fake program and the files it records.
class CheckOpenVpnVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CheckOpenVpnVersion writes oldVersion and connectedText into the shared engineOptions, so
    // each test must start from the defaults.
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
    // Drops any output already held for slot 0, so ReadSlotZero sees only what the test itself
    // feeds in.
    ForgetPendingOutput(0);
  }
  // The recorder is a fixture member, so the engine must stop pointing at it before the fixture is
  // destroyed.
  void TearDown() override { SetEngineDialogs(nullptr); }

  // The lines slot 0 gives for a run whose own output is given, until that output ends.
  static std::vector<std::string> ReadSlotZero(const std::string& output) {
    int ends[2];
    // O_CLOEXEC keeps these ends out of any process started while they are open.
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    EXPECT_TRUE(WritePipe(ends[1], output.data(), output.size()));
    // The write end is closed before reading, so ReadOutputLine meets end-of-data after the given
    // text instead of blocking. The whole text must fit in the pipe, since nothing reads until the
    // write is done.
    close(ends[1]);
    std::vector<std::string> lines;
    char line[kOutputLineSize];
    ChildOutputPipe pipe(ends[0]);
    // Reading stops at the first result other than 1, which is how end of output shows.
    while (ReadOutputLine(pipe, 0, line) == 1)
      lines.emplace_back(line);
    close(ends[0]);
    return lines;
  }

  // An executable "openvpn" shell script in its own folder, recording its folder and arguments.
  std::string FakeOpenVpn(const std::string& body) {
    // Every call rewrites the same file. The "cwd" and "args" files therefore always describe the
    // most recent run.
    const std::string path = dir / "openvpn";
    std::ofstream(path) << "#!/bin/sh\npwd > \"" << (dir / "cwd").string() << "\"\necho \"$@\" > \""
                        << (dir / "args").string() << "\"\n"
                        << body;
    // Mode 0755 makes the script executable, so it can be started as a program.
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string Recorded(const std::string& name) {
    std::stringstream text;
    text << std::ifstream(dir / name).rdbuf();
    return text.str();
  }

  testing::RecordingDialogs dialogs;
  testing::TempDir dir;
};

TEST_F(CheckOpenVpnVersionTest, OldVersionsOfAFakeOpenVpn) {
  struct Case {
    const char* output;
    int oldVersion;
    const char* connectedText;
  } cases[] = {
      {"OpenVPN 2.0_beta5 Win32 built on Jan 1 2005\n", 1, kOldConnectedText},
      {"OpenVPN 1.6.0 i686-pc-linux\n", 1, kOldConnectedText},
      {"OpenVPN 2.0_beta16 Win32\n", 0, kNewConnectedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // printf writes the whole text at once, as one read.
    CopyToField(engineOptions.exePath, FakeOpenVpn("printf '" + std::string(c.output) + "'\n"));
    EXPECT_TRUE(CheckOpenVpnVersion());
    EXPECT_EQ(engineOptions.oldVersion, c.oldVersion);
    EXPECT_STREQ(engineOptions.connectedText, c.connectedText);
  }
  // The recorded files come from the last run. They show that the program ran in its own folder
  // with "--version" as its only argument.
  EXPECT_EQ(Recorded("cwd"), dir.path().string() + "\n");
  EXPECT_EQ(Recorded("args"), "--version\n");
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(CheckOpenVpnVersionTest, NothingOfTheQueryReachesConnectionZerosRun) {
  CopyToField(engineOptions.exePath,
              FakeOpenVpn("printf 'OpenVPN 2.1.4 i686\\r\\nlibrary versions: x\\nOriginally "
                          "developed by James Yonan\\n'\n"));
  ASSERT_TRUE(CheckOpenVpnVersion());
  EXPECT_EQ(engineOptions.oldVersion, 0);
  EXPECT_STREQ(engineOptions.connectedText, kNewConnectedText);
  // After the check, slot 0 yields only the later run's line. None of the query's remaining lines
  // stay queued for connection zero.
  EXPECT_EQ(ReadSlotZero("Run output\n"), std::vector<std::string>{"Run output"});
}

TEST_F(CheckOpenVpnVersionTest, AProgramTheQueryLeavesBehindDoesNotHoldTheCheck) {
  // The query ends at once, but a child of its own keeps the output pipe open for a long time.
  struct Case {
    const char* output;
    bool result;
  } cases[] = {
      {"", false},
      // An unfinished last line is still the query's line.
      {"OpenVPN 2.6.14 x86_64", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string sleeper = (dir / "sleeper").string();
    // The script records the background sleep's pid before printing, so the pid file exists by the
    // time the check can return.
    CopyToField(engineOptions.exePath, FakeOpenVpn("sleep 600 & echo $! > '" + sleeper +
                                                   "'\nprintf '" + c.output + "'\n"));
    // The check runs on another thread, so a check stuck on the open pipe costs a bounded 20
    // seconds instead of hanging the test.
    auto check = std::async(std::launch::async, [] { return CheckOpenVpnVersion(); });
    const bool returned = check.wait_for(20s) == std::future_status::ready;
    // Ends the sleeper in every case; before the check returned, that lets it return.
    kill(static_cast<pid_t>(std::stol(Recorded("sleeper"))), SIGKILL);
    EXPECT_TRUE(returned) << "the check waited for the left-behind program";
    // get() is called only after the kill, so even a check that missed the bound finishes here.
    EXPECT_EQ(check.get(), c.result);
  }
}

TEST_F(CheckOpenVpnVersionTest, FailuresLeaveOpenVpnOut) {
  // No line at all: false without a message. A query that hangs is ended after its bound.
  for (const char* body : {"exit 0\n", "exec sleep 600\n"}) {
    SCOPED_TRACE(body);
    CopyToField(engineOptions.exePath, FakeOpenVpn(body));
    EXPECT_FALSE(CheckOpenVpnVersion());
  }
  EXPECT_TRUE(dialogs.Boxes().empty());

  // The folder "bin" was never created. Both the program and its folder are therefore missing.
  const std::string missing = dir / "bin" / "openvpn";
  CopyToField(engineOptions.exePath, missing);
  EXPECT_FALSE(CheckOpenVpnVersion());
  // Only this failure shows a message: number 1217 with the program path, the command line and the
  // program's folder.
  EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{FormatEngineMessage(
                                 1217, {missing, "openvpn --version", (dir / "bin").string()})});
}

TEST_F(CheckOpenVpnVersionTest, TheInstalledOpenVpnIsANewVersion) {
  const char* installed = "/usr/sbin/openvpn";
  // The test is skipped rather than failed where no openvpn is installed at that path.
  if (access(installed, X_OK) != 0)
    GTEST_SKIP() << "no " << installed << " on this machine";
  CopyToField(engineOptions.exePath, installed);
  ASSERT_TRUE(CheckOpenVpnVersion());
  EXPECT_EQ(engineOptions.oldVersion, 0);
  EXPECT_STREQ(engineOptions.connectedText, "Initialization Sequence Completed");
  EXPECT_TRUE(dialogs.Boxes().empty());
}

}  // namespace
}  // namespace quelin
