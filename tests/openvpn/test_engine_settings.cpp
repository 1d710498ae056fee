/*
 * Tests ReadEngineSettings, which reads the OpenVPN install folder and each engine setting from
 * the machine registry into engineOptions. It fills missing, mistyped or oversized values with
 * defaults and writes them back, expands environment references in memory, and checks numeric
 * settings against bounds with numbered messages. The registry is either a file-backed
 * HiveRegistry in a temp folder or a MemoryRegistry that can deny or fail writes, optionally
 * wrapped in CountingRegistry to count writing calls. Each case resets engineOptions and installs
 * recording dialogs before the read, then compares fields, stored values and shown messages.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/engine_settings.h"
#include "platform/paths.h"
#include "platform/registry_hive.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_registry.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

// A machine hive file of its own in a temp folder.
struct MachineHive {
  // Both hive files sit in the temp folder, so each MachineHive starts empty and Text shows
  // exactly what the registry saved.
  MachineHive() : registry(folder / "user.reg", folder / "machine.reg", {}) {}
  std::string Text() const {
    std::ifstream in(folder / "machine.reg");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir folder;
  HiveRegistry registry;
};

// Passes every call on and counts the ones that write.
class CountingRegistry final : public IRegistry {
 public:
  explicit CountingRegistry(IRegistry& inner) : inner_(inner) {}
  // Each creating, setting or deleting call adds one whether or not it succeeds; opening and
  // reading pass through uncounted.
  int writes = 0;

  RegResult OpenKey(RegRoot root, std::string_view path) override {
    return inner_.OpenKey(root, path);
  }
  RegResult CreateKey(RegRoot root, std::string_view path) override {
    ++writes;
    return inner_.CreateKey(root, path);
  }
  RegResult GetValue(RegRoot root, std::string_view path, std::string_view name,
                     RegValue& out) override {
    return inner_.GetValue(root, path, name, out);
  }
  RegResult SetValue(RegRoot root, std::string_view path, std::string_view name,
                     const RegValue& value) override {
    ++writes;
    return inner_.SetValue(root, path, name, value);
  }
  RegResult SetValues(RegRoot root, std::string_view path,
                      const std::vector<RegNamedValue>& values) override {
    // A batch counts once, so one SetValues of all defaults reads as a single write.
    ++writes;
    return inner_.SetValues(root, path, values);
  }
  RegResult DeleteValue(RegRoot root, std::string_view path, std::string_view name) override {
    ++writes;
    return inner_.DeleteValue(root, path, name);
  }

 private:
  IRegistry& inner_;
};

// Stores the folder as the install key's unnamed default value, as a string.
void PutInstallFolder(IRegistry& registry, const char* folder) {
  registry.SetValue(RegRoot::LocalMachine, kOpenVpnInstallKey, "",
                    RegValue{RegType::String, folder, 0});
}

class EngineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
    // Without a trailing separator, which the reader must add.
    PutInstallFolder(registry, "/opt/ovpn");
  }
  void TearDown() override { SetEngineDialogs(nullptr); }

  void Put(const char* name, const std::string& text, RegType type = RegType::String) {
    registry.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, name, RegValue{type, text, 0});
  }
  // A missing value fails the check with its name and returns a default-constructed RegValue.
  RegValue Stored(const char* name) {
    RegValue value;
    EXPECT_EQ(registry.GetValue(RegRoot::LocalMachine, kEngineSettingsKey, name, value),
              kRegSuccess)
        << name;
    return value;
  }
  // The texts of the engine messages shown so far.
  std::vector<std::string> Shown() { return dialogs.Texts(); }

  MachineHive hive;
  // Members start in declaration order, so hive is built before this reference to its registry is
  // taken.
  IRegistry& registry = hive.registry;
  testing::RecordingDialogs dialogs;
};

TEST_F(EngineSettingsTest, EmptyKeyFillsEveryDefaultAndWritesItBack) {
  CountingRegistry counting(registry);
  // The counting wrapper passes every call to the hive, so the read behaves as on the hive itself.
  ASSERT_TRUE(ReadEngineSettings(counting));
  EXPECT_TRUE(Shown().empty());
  // All the defaults in one durable write; a later start finds them and writes nothing.
  EXPECT_EQ(counting.writes, 1);
  ResetEngineOptions();
  ASSERT_TRUE(ReadEngineSettings(counting));
  // The second read finds every value already stored and adds no write.
  EXPECT_EQ(counting.writes, 1);

  const std::string profiles = ProfileFolder();
  // The log_dir default is LogFolder without its last character.
  std::string programFolder = LogFolder();
  programFolder.pop_back();
  const EngineOptions& o = engineOptions;
  // Each row checks the field in memory and the stored string; exe_path shows the separator the
  // reader adds after "/opt/ovpn".
  const struct {
    const char* name;
    const char* field;
    std::string value;
  } rows[] = {
      {"config_dir", o.configDir, profiles},
      {"config_ext", o.configExt, "ovpn"},
      {"exe_path", o.exePath, "/opt/ovpn/openvpn"},
      {"log_dir", o.logDir, programFolder},
      {"log_append", o.logAppend, "0"},
      {"priority", o.priority, "NORMAL_PRIORITY_CLASS"},
      {"log_viewer", o.logViewer, "/usr/bin/xdg-open"},
      {"editor", o.editor, "/usr/bin/xdg-open"},
      {"allow_edit", o.allowEdit, "1"},
      {"allow_service", o.allowService, "0"},
      {"allow_password", o.allowPassword, "1"},
      {"allow_proxy", o.allowProxy, "1"},
      {"service_only", o.serviceOnly, "0"},
      {"show_balloon", o.showBalloon, "1"},
      {"silent_connection", o.silentConnection, "0"},
      {"show_script_window", o.showScriptWindow, "1"},
      {"disconnect_on_suspend", o.disconnectOnSuspend, "1"},
      {"passphrase_attempts", o.passphraseAttemptsText, "3"},
      {"connectscript_timeout", o.connectScriptTimeoutText, "15"},
      {"disconnectscript_timeout", o.disconnectScriptTimeoutText, "10"},
      {"preconnectscript_timeout", o.preconnectScriptTimeoutText, "10"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(std::string(row.field), row.value) << row.name;
    const RegValue stored = Stored(row.name);
    EXPECT_EQ(stored.type, RegType::String) << row.name;
    EXPECT_EQ(stored.text, row.value) << row.name;
  }
  // Written to the file an administrator edits.
  const std::string file = hive.Text();
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]"), std::string::npos) << file;
  EXPECT_NE(file.find("\"priority\"=\"NORMAL_PRIORITY_CLASS\""), std::string::npos) << file;
  // The numeric fields are parsed from the default texts.
  EXPECT_EQ(o.passphraseAttempts, 3);
  EXPECT_EQ(o.connectScriptTimeout, 15);
  EXPECT_EQ(o.disconnectScriptTimeout, 10);
  EXPECT_EQ(o.preconnectScriptTimeout, 10);
}

TEST_F(EngineSettingsTest, NumericChecksAtTheirBounds) {
  // Bounds as the cases show: passphrase_attempts runs 1 to 9, else 1805. connectscript_timeout
  // runs up to 99, with a non-number read as 0 and the leading digits taken from "7s", and 100
  // gives 1806. disconnectscript_timeout runs 1 to 99, else 1807, and preconnectscript_timeout 0
  // gives 1808.
  const struct {
    const char* name;
    const char* text;
    const char* message;  // nullptr: accepted
    const std::int32_t* number;
    std::int32_t value;
  } cases[] = {
      {"passphrase_attempts", "0", "(1805)", nullptr, 0},
      {"passphrase_attempts", "1", nullptr, &engineOptions.passphraseAttempts, 1},
      {"passphrase_attempts", "9", nullptr, &engineOptions.passphraseAttempts, 9},
      {"passphrase_attempts", "x", "(1805)", nullptr, 0},
      {"connectscript_timeout", "0", nullptr, &engineOptions.connectScriptTimeout, 0},
      {"connectscript_timeout", "x", nullptr, &engineOptions.connectScriptTimeout, 0},
      {"connectscript_timeout", "99", nullptr, &engineOptions.connectScriptTimeout, 99},
      {"connectscript_timeout", "100", "(1806)", nullptr, 0},
      {"connectscript_timeout", "7s", nullptr, &engineOptions.connectScriptTimeout, 7},
      {"disconnectscript_timeout", "0", "(1807)", nullptr, 0},
      {"disconnectscript_timeout", "1", nullptr, &engineOptions.disconnectScriptTimeout, 1},
      {"disconnectscript_timeout", "99", nullptr, &engineOptions.disconnectScriptTimeout, 99},
      {"disconnectscript_timeout", "x", "(1807)", nullptr, 0},
      {"preconnectscript_timeout", "0", "(1808)", nullptr, 0},
      {"preconnectscript_timeout", "99", nullptr, &engineOptions.preconnectScriptTimeout, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // A fresh hive per case holds only the install folder and the one value, so every other
    // setting takes its default.
    MachineHive fresh;
    // Given with its trailing separator here, unlike SetUp.
    PutInstallFolder(fresh.registry, "/opt/ovpn/");
    fresh.registry.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, c.name,
                            RegValue{RegType::String, c.text, 0});
    ResetEngineOptions();
    testing::RecordingDialogs boxes;
    SetEngineDialogs(&boxes);

    const bool read = ReadEngineSettings(fresh.registry);
    // A failed check makes the whole read return false.
    EXPECT_EQ(read, c.message == nullptr);
    const auto shown = boxes.Texts();
    if (c.message) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_NE(shown[0].find(c.message), std::string::npos) << shown[0];
      // The read stops at the failed check: the last setting is never reached.
      if (c.name != std::string("preconnectscript_timeout")) {
        RegValue last;
        EXPECT_EQ(fresh.registry.GetValue(RegRoot::LocalMachine, kEngineSettingsKey,
                                          "preconnectscript_timeout", last),
                  kRegNotFound);
      }
    } else {
      EXPECT_TRUE(shown.empty());
      // number points at the parsed field and is read only for accepted cases.
      EXPECT_EQ(*c.number, c.value);
    }
  }
}

TEST_F(EngineSettingsTest, TooLongValuesAreReplacedByTheirDefaults) {
  // "10" and "1000" are too long for their text fields and 64 characters too long for priority, so
  // they take their defaults instead of failing a range check, and the read still succeeds.
  const struct {
    const char* name;
    std::string text;
    const char* field;
    std::string expected;
  } cases[] = {
      {"passphrase_attempts", "10", engineOptions.passphraseAttemptsText, "3"},
      {"connectscript_timeout", "1000", engineOptions.connectScriptTimeoutText, "15"},
      {"priority", std::string(64, 'P'), engineOptions.priority, "NORMAL_PRIORITY_CLASS"},
      // One byte shorter fits (63 characters and the terminator) and is kept as written.
      {"config_ext", std::string(15, 'e'), engineOptions.configExt, std::string(15, 'e')},
  };
  for (const auto& c : cases)
    Put(c.name, c.text);

  ASSERT_TRUE(ReadEngineSettings(registry));
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.field), c.expected) << c.name;
    // The default replaces the stored value as well as the field.
    EXPECT_EQ(Stored(c.name).text, c.expected) << c.name;
  }
  // The parsed number follows the replaced text, not the stored "10".
  EXPECT_EQ(engineOptions.passphraseAttempts, 3);
}

TEST_F(EngineSettingsTest, NumberIsOverwrittenButAnExpandableStringIsKept) {
  // A Dword where a string belongs is overwritten with the String default, while an ExpandString
  // is kept as written and only expanded into the field.
  registry.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, "log_append",
                    RegValue{RegType::Dword, "", 1});
  setenv("QUELIN_TEST_EDITOR", "/usr/bin/vi", 1);
  // The reference names a set variable, so the field gets its expansion.
  Put("editor", "%QUELIN_TEST_EDITOR%", RegType::ExpandString);

  ASSERT_TRUE(ReadEngineSettings(registry));
  EXPECT_STREQ(engineOptions.logAppend, "0");
  EXPECT_EQ(Stored("log_append").type, RegType::String);
  EXPECT_EQ(Stored("log_append").text, "0");
  EXPECT_STREQ(engineOptions.editor, "/usr/bin/vi");
  EXPECT_EQ(Stored("editor").type, RegType::ExpandString);
  EXPECT_EQ(Stored("editor").text, "%QUELIN_TEST_EDITOR%");
}

TEST_F(EngineSettingsTest, EnvironmentReferencesAreExpanded) {
  setenv("QUELIN_TEST_OVPN", "/srv/openvpn", 1);
  // Forty characters expand past the 16 bytes of config_ext.
  setenv("QUELIN_XL", std::string(40, 'x').c_str(), 1);
  unsetenv("QUELIN_TEST_UNSET");
  const struct {
    const char* name;
    const char* text;
    const char* field;
    std::string expected;
  } cases[] = {
      {"exe_path", "%QUELIN_TEST_OVPN%/sbin/openvpn", engineOptions.exePath,
       "/srv/openvpn/sbin/openvpn"},
      // An unset variable and a lone percent sign stay as written.
      {"log_dir", "%QUELIN_TEST_UNSET%/100%/%QUELIN_TEST_OVPN%", engineOptions.logDir,
       "%QUELIN_TEST_UNSET%/100%//srv/openvpn"},
      // Expanded past the field's 16 bytes: the start is kept, the field stays terminated.
      {"config_ext", "%QUELIN_XL%", engineOptions.configExt, std::string(15, 'x')},
  };
  for (const auto& c : cases)
    Put(c.name, c.text);

  ASSERT_TRUE(ReadEngineSettings(registry));
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.field), c.expected) << c.name;
    EXPECT_EQ(Stored(c.name).text, c.text) << c.name;  // the registry keeps the reference
  }
}

// An ordinary user may not write the machine hive: missing values take their defaults in memory,
// said once in the log, and nothing is shown.
TEST_F(EngineSettingsTest, NoWriteAccessKeepsTheDefaultsInMemory) {
  // The notice must appear exactly once per read, whether or not the key already existed.
  const std::u16string notice =
      u"OpenVPN settings: the machine settings cannot be written by this user; missing values "
      u"take their defaults for this run without being saved.";
  // Run once with no key and once with a key that already holds some values.
  for (const bool keyExists : {false, true}) {
    testing::MemoryRegistry locked;
    PutInstallFolder(locked, "/opt/ovpn/");
    if (keyExists) {
      locked.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, "priority",
                      RegValue{RegType::String, "HIGH_PRIORITY_CLASS", 0});
      // A number that cannot be overwritten by its default: the default is used.
      locked.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, "connectscript_timeout",
                      RegValue{RegType::Dword, "", 0x31313131});  // "1111" as bytes, unterminated
    }
    // Writes are denied only after seeding, so only the read's own writes are refused.
    locked.DenyWrites();
    ResetEngineOptions();
    testing::RecordingDialogs boxes;
    SetEngineDialogs(&boxes);
    testing::LogCapture log;

    EXPECT_TRUE(ReadEngineSettings(locked)) << keyExists;
    EXPECT_TRUE(boxes.Texts().empty()) << keyExists;
    EXPECT_STREQ(engineOptions.exePath, "/opt/ovpn/openvpn");
    // An existing value is still read even though nothing can be written.
    EXPECT_STREQ(engineOptions.priority,
                 keyExists ? "HIGH_PRIORITY_CLASS" : "NORMAL_PRIORITY_CLASS");
    // The Dword cannot be replaced by its default, so the default text and number are used in
    // memory only.
    EXPECT_STREQ(engineOptions.connectScriptTimeoutText, "15");
    EXPECT_EQ(engineOptions.connectScriptTimeout, 15);
    const auto lines = log.Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << keyExists;
    RegValue stored;
    // Nothing missing was saved: config_ext is still absent.
    EXPECT_EQ(locked.GetValue(RegRoot::LocalMachine, kEngineSettingsKey, "config_ext", stored),
              kRegNotFound);
  }
  SetEngineDialogs(nullptr);
}

// A write that fails for another reason than access stops the start with the message for the key
// as it was: one it could not make, or a default it could not add to it.
TEST_F(EngineSettingsTest, AFailedWriteBackNamesWhatCouldNotBeStored) {
  for (const bool keyExists : {false, true}) {
    testing::MemoryRegistry failing;
    PutInstallFolder(failing, "/opt/ovpn/");
    if (keyExists) {
      failing.SetValue(RegRoot::LocalMachine, kEngineSettingsKey, "priority",
                       RegValue{RegType::String, "HIGH_PRIORITY_CLASS", 0});
    }
    // A write fault other than denied access makes the read fail.
    failing.FailWrites(kRegWriteFault);
    ResetEngineOptions();
    testing::RecordingDialogs boxes;
    SetEngineDialogs(&boxes);

    EXPECT_FALSE(ReadEngineSettings(failing)) << keyExists;
    ASSERT_EQ(boxes.Texts().size(), 1u) << keyExists;
    // 1809 when the key has to be made, 1811 when a default cannot be added to an existing key.
    EXPECT_NE(boxes.Texts().front().find(keyExists ? "(1811)" : "(1809)"), std::string::npos)
        << boxes.Texts().front();
  }
  SetEngineDialogs(nullptr);
}

TEST_F(EngineSettingsTest, InstallFolderThatIsNotTextGives1804) {
  // A Dword install folder is not text and stops the read with 1804.
  registry.SetValue(RegRoot::LocalMachine, kOpenVpnInstallKey, "", RegValue{RegType::Dword, "", 1});
  EXPECT_FALSE(ReadEngineSettings(registry));
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].find("(1804)"), std::string::npos);
}

// With no install key, exe_path is searched on PATH and then at /usr/sbin/openvpn; failing both
// gives 1803.
TEST(EngineSettingsInstall, WithoutTheInstallKeyTheInstalledProgramIsUsed) {
  testing::TempDir bin;
  const std::string fake = (bin / "openvpn").string();
  std::ofstream(fake) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  // PATH is saved, with an unset PATH kept as empty, and restored after the loop.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  testing::RecordingDialogs boxes;
  SetEngineDialogs(&boxes);
  // The first PATH puts a missing folder before the fake program's, so the search must skip it;
  // the second finds nothing on PATH.
  for (const std::string& path :
       {"/nonexistent:" + bin.path().string(), std::string("/nonexistent")}) {
    setenv("PATH", path.c_str(), 1);
    // An empty hive has no install key, which sends the reader to PATH.
    MachineHive empty;
    ResetEngineOptions();
    const bool read = ReadEngineSettings(empty.registry);
    if (path != "/nonexistent") {
      ASSERT_TRUE(read);
      EXPECT_EQ(std::string(engineOptions.exePath), fake);
    } else if (access("/usr/sbin/openvpn", X_OK) == 0) {
      // Off PATH, as openvpn is for a Debian user: still found in /usr/sbin.
      ASSERT_TRUE(read);
      // Which branch runs depends on whether this machine has an executable openvpn in /usr/sbin.
      EXPECT_STREQ(engineOptions.exePath, "/usr/sbin/openvpn");
    } else {
      EXPECT_FALSE(read);
      ASSERT_EQ(boxes.Texts().size(), 1u);
      EXPECT_NE(boxes.Texts()[0].find("(1803)"), std::string::npos);
    }
  }
  setenv("PATH", savedPath.c_str(), 1);
  SetEngineDialogs(nullptr);
}

}  // namespace
}  // namespace quelin
