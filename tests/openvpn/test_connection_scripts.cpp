#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "openvpn/connection_scripts.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "tests/support/files.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using testing::ReadFile;

class ConnectionScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
    EngineConnection& connection = engineOptions.connections[0];
    CopyToField(connection.displayName, "Name");
    CopyToField(connection.profileFile, "x.ovpn");
    CopyToField(connection.profileDir, folder.path().string());
    CopyToField(engineOptions.configExt, "ovpn");
    engineOptions.connectScriptTimeout = 15;
    engineOptions.preconnectScriptTimeout = 10;
    engineOptions.disconnectScriptTimeout = 10;
  }
  void TearDown() override {
    SetEngineDialogs(nullptr);
    // Scripts that outlive their wait record their pid; they are the test's own children.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() == ".pid")
        kill(std::stoi(ReadFile(entry.path())), SIGKILL);
    }
  }

  void Script(const std::string& name, const std::string& body) {
    std::ofstream(folder / name) << body << '\n';
  }
  // A script that records its pid and then sleeps far longer than any wait.
  std::string Lingering(const std::string& name) {
    return "echo $$ > " + name + ".pid\nexec sleep 60";
  }

  testing::TempDir folder;
  testing::RecordingDialogs dialogs;
};

TEST_F(ConnectionScriptsTest, ScriptNamesAndFolder) {
  const struct {
    const char* profile;
    const char* configExt;
    std::function<void(int)> run;
    const char* script;  // nullptr: no script may run
  } cases[] = {
      {"x.ovpn", "ovpn", RunPreconnectScript, "Name_pre.sh"},
      {"x.ovpn", "ovpn", RunDisconnectScript, "Name_down.sh"},
      {"x.ovpn", "ovpn", RunConnectScript, "x_up.sh"},
      {"a.b.ovpn", "ovpn", RunConnectScript, "a.b_up.sh"},
      // The cut follows config_ext, not the profile's own extension.
      {"a.b.ovpn", "ovp", RunConnectScript, "a.b._up.sh"},
      {"ovpn", "ovpn", RunConnectScript, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + (c.script ? c.script : "none"));
    std::filesystem::remove(folder / "ran");
    CopyToField(engineOptions.connections[0].profileFile, c.profile);
    CopyToField(engineOptions.configExt, c.configExt);
    for (const char* name :
         {"Name_pre.sh", "Name_down.sh", "x_up.sh", "a.b_up.sh", "a.b._up.sh", "_up.sh", ".sh"}) {
      // Relative path: proves the script runs in profileDir.
      Script(name, std::string("echo ") + name + " > ran");
    }
    c.run(0);
    EXPECT_EQ(ReadFile(folder / "ran"), c.script ? std::string(c.script) + "\n" : "");
  }
  EXPECT_TRUE(dialogs.Texts().empty());
}

TEST_F(ConnectionScriptsTest, NameThatDoesNotFitIsNotCutToAnotherScript) {
  const std::string base(96, 'p');  // base + "_up.sh" is 102 characters
  CopyToField(engineOptions.connections[0].profileFile, base + ".ovpn");
  Script((base + "_up.sh").substr(0, 99), "echo cut > ran");
  RunConnectScript(0);
  EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST_F(ConnectionScriptsTest, ConnectScriptOutcomes) {
  const struct {
    const char* body;  // nullptr: no script file
    int timeout;
    const char* message;  // nullptr: nothing shown
  } cases[] = {
      {nullptr, 15, nullptr},
      {"exit 0", 15, nullptr},
      {"exit 3", 15, "The connect script ended with exit code 3. (1248)"},
      {"kill -9 $$", 15, "exit code 137. (1248)"},
      {"LINGER", 1, "still running after 1 seconds; it goes on in the background. (1249)"},
      // Time-out 0: started and not waited for, so its outcome is never reported.
      {"exit 3", 0, nullptr},
  };
  int expectedBoxes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body ? c.body : "no script") + " / " + std::to_string(c.timeout));
    std::filesystem::remove(folder / "x_up.sh");
    if (c.body)
      Script("x_up.sh", c.body == std::string("LINGER") ? Lingering("x_up") : c.body);
    engineOptions.connectScriptTimeout = c.timeout;

    RunConnectScript(0);
    const auto boxes = dialogs.Boxes();
    if (c.message)
      ++expectedBoxes;
    ASSERT_EQ(static_cast<int>(boxes.size()), expectedBoxes);
    if (c.message) {
      EXPECT_NE(boxes.back().text.find(c.message), std::string::npos) << boxes.back().text;
      EXPECT_EQ(boxes.back().caption, "Morvane");
    }
  }
}

TEST_F(ConnectionScriptsTest, PreconnectAndDisconnectScriptsReportNothing) {
  engineOptions.preconnectScriptTimeout = 1;
  engineOptions.disconnectScriptTimeout = 1;
  Script("Name_pre.sh", "exit 3");
  Script("Name_down.sh", Lingering("Name_down"));
  RunPreconnectScript(0);
  RunDisconnectScript(0);
  EXPECT_TRUE(dialogs.Texts().empty());
}

// A script not waited for (or still running after its wait) is the engine's child: once it has
// ended, a later script's run reaps it instead of leaving a zombie until the program ends.
TEST_F(ConnectionScriptsTest, ScriptThatOutlivedItsWaitIsReapedOnceEnded) {
  engineOptions.connectScriptTimeout = 0;
  Script("x_up.sh", "echo $$ > ended.id\nsleep 0.2");
  RunConnectScript(0);
  const auto pidFile = folder / "ended.id";
  std::string pid;
  const auto ended = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state == "Z";
  };
  for (int i = 0; i < 1000 && (pid = ReadFile(pidFile)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid = std::to_string(std::stoi(pid));
  for (int i = 0; i < 1000 && !ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ended()) << "the script should have ended by now";

  std::filesystem::remove(folder / "x_up.sh");
  RunConnectScript(0);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "left as a zombie";
}

// The engine's ends of openvpn's pipes must not reach a script: a script that inherited the
// input writer would keep openvpn's input open, and one that inherited the output reader's
// partner would hide the end of the run from the monitor.
TEST_F(ConnectionScriptsTest, ScriptDoesNotHoldTheEnginePipesOpen) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"/bin/sh", "-c", "read line; echo done"};
  std::string error;
  const auto openvpn = Process::Start(spec, error);
  ASSERT_TRUE(openvpn) << error;

  engineOptions.connectScriptTimeout = 0;
  Script("x_up.sh", Lingering("x_up"));
  RunConnectScript(0);
  const auto pidFile = folder / "x_up.pid";
  for (int i = 0; i < 6000 && ReadFile(pidFile).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string scriptPid = ReadFile(pidFile);
  ASSERT_FALSE(scriptPid.empty());
  // Once sleep sleeps: before that the shell still holds the script and the pid file open, and
  // just after the exec the loader still holds the libraries it maps.
  const std::filesystem::path process = "/proc/" + std::to_string(std::stoi(scriptPid));
  const auto sleeping = [&] {
    std::istringstream call(ReadFile(process / "syscall"));
    long number = -1;
    call >> number;
    return ReadFile(process / "comm") == "sleep\n" &&
           (number == SYS_clock_nanosleep || number == SYS_nanosleep);
  };
  for (int i = 0; i < 6000 && !sleeping(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sleeping()) << "the script did not reach its sleep";

  std::vector<std::string> descriptors;
  for (const auto& fd : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(std::stoi(scriptPid)) + "/fd")) {
    descriptors.push_back(fd.path().filename().string());
  }
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));

  // With the script still running, closing our input end lets the child finish, and its output
  // then ends; a bound keeps a leak from hanging the test.
  openvpn->CloseInputWriter();
  std::string output;
  char buffer[64];
  for (;;) {
    pollfd readable{openvpn->OutputReader(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 20000), 1) << "output did not end while the script runs";
    const long count = openvpn->Read(buffer, sizeof buffer);
    ASSERT_GE(count, 0);
    if (count == 0)
      break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(output, "done\n");
  EXPECT_EQ(kill(std::stoi(scriptPid), 0), 0) << "the script should still be running";
}

}  // namespace
}  // namespace quelin
