#pragma once
// A test fixture for runs of openvpn through the engine: connection 0 set up as the manager's
// Connect leaves it (profile x.ovpn in a fresh folder, display name "Name", one attempt), engine
// messages recorded, $TMPDIR pointed at a folder of the test so that left-over management folders
// show, the log of the test's folder held for the whole test. At the end every run is stopped
// and every engine thread joined.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/process_control.h"
#include "openvpn/version_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {

inline constexpr std::chrono::seconds kRunBound{20};

// Polls the condition until it holds or the bound passes; whether it holds.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = kRunBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The numbers of the engine messages shown, in order ("... (1229)" gives 1229).
inline std::vector<int> MessageNumbers(const RecordingDialogs& dialogs) {
  std::vector<int> numbers;
  for (const std::string& text : dialogs.Texts()) {
    const std::size_t open = text.rfind(" (");
    numbers.push_back(open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 2));
  }
  return numbers;
}

inline bool ProcessGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

class OpenVpnRunTest : public ::testing::Test {
 protected:
  static constexpr int kConnection = 0;

  void SetUp() override {
    std::filesystem::create_directory(tmp());
    setenv("TMPDIR", tmp().c_str(), 1);
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
    engineOptions.connectionCount = 1;
    engineOptions.passphraseAttempts = 1;
    engineOptions.connectScriptTimeout = 15;
    engineOptions.disconnectScriptTimeout = 10;
    engineOptions.preconnectScriptTimeout = 10;
    CopyToField(engineOptions.connectedText, kNewConnectedText);
    CopyToField(engineOptions.priority, "NORMAL_PRIORITY_CLASS");
    CopyToField(engineOptions.logAppend, "0");
    CopyToField(engineOptions.configExt, "ovpn");
    EngineConnection& connection = record();
    CopyToField(connection.profileFile, "x.ovpn");
    CopyToField(connection.displayName, "Name");
    CopyToField(connection.profileDir, dir.path().string());
    CopyToField(connection.userName, "alice");
    CopyToField(connection.password, "s3cret");
    WriteProfile("client\n");
  }

  void TearDown() override {
    StopOpenVpn(kConnection);
    EXPECT_TRUE(JoinOpenVpnRuns(std::chrono::seconds(10)));
    SetEngineDialogs(nullptr);
    unsetenv("TMPDIR");
  }

  EngineConnection& record() { return engineOptions.connections[kConnection]; }
  std::filesystem::path tmp() const { return dir / "tmp"; }

  void WriteProfile(const std::string& text) { std::ofstream(dir / "x.ovpn") << text; }

  // Waits until the run of connection 0, and any start it made again, has ended.
  bool WaitForRunEnd() {
    if (!ClaimRunSlot(kConnection, kRunBound))
      return false;
    ReleaseRunSlot(kConnection);
    return true;
  }

  // The management folders still present.
  std::size_t LeftOverFolders() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp()))
      ++count;
    return count;
  }

  LogCapture logHold;  // every run logs; keeps this test out of others' captures
  RecordingDialogs dialogs;
  TempDir dir;
};

}  // namespace quelin::testing
