// The program's start against the simulated dial-up service, driven by scenario files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <stdexcept>

#include "app/program_entry.h"
#include "app/program_start.h"
#include "catalogue/text.h"
#include "platform/process.h"
#include "platform/ras_backend.h"
#include "platform/ras_none.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

using Kind = RecordedBox::Kind;

// Builds a scenario text with one `connection "name"` line per name, in the given order. An empty
// vector gives an empty scenario, which means no connections are up.
std::string Connections(const std::vector<std::string>& names) {
  std::string scenario;
  for (const std::string& name : names)
    scenario += "connection \"" + name + "\"\n";
  return scenario;
}

// Appends the index to the name, so Repeat("Office", 3) gives Office0, Office1 and Office2. A
// count of zero or less gives no names.
std::vector<std::string> Repeat(const std::string& name, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(name + std::to_string(i));
  return names;
}

// One program start: the scenario text the simulated service reads, whether the window callback
// should run, and the kinds and texts of the boxes expected, in order.
struct EntryCase {
  const char* what;
  std::string scenario;
  bool windowRuns;
  std::vector<RecordedBox::Kind> kinds;
  std::vector<std::string> texts;
};

// gtest prints this in failure output for the parameter. Only the short description is printed,
// not the scenario text.
void PrintTo(const EntryCase& entryCase, std::ostream* out) {
  *out << entryCase.what;
}

class ProgramEntryTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  // The scenario file is written before the variable points at it, so CreateRasBackend finds the
  // whole text. setenv overwrites the path each parameter left behind.
  void SetUp() override {
    std::ofstream(folder / "test.scenario") << GetParam().scenario;
    setenv(kRasScenarioVariable, (folder / "test.scenario").c_str(), 1);
  }
  // Unset so a later test does not open the last parameter's scenario.
  void TearDown() override { unsetenv(kRasScenarioVariable); }

  TempDir folder;
};

TEST_P(ProgramEntryTest, RefusesOrRunsTheWindow) {
  RecordingDialogs dialogs;
  bool windowRan = false;
  // CreateRasBackend reads the scenario through the variable. The window callback only records
  // that it was reached.
  const int exitCode = ProgramEntry(dialogs, CreateRasBackend, [&](IRas&) { windowRan = true; });
  // The exit code is 0 both when the start is refused and when the window runs.
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(windowRan, GetParam().windowRuns);
  std::vector<RecordedBox::Kind> kinds;
  for (const RecordedBox& box : dialogs.Boxes())
    kinds.push_back(box.kind);
  EXPECT_EQ(kinds, GetParam().kinds);
  EXPECT_EQ(dialogs.Texts(), GetParam().texts);
}

// Nineteen other names and then Quelin: twenty connections with the client's own last. The
// twenty-one case fails the listing, so this places the own connection at the last position that
// still lists.
std::vector<std::string> TwentyWithOwn() {
  std::vector<std::string> names = Repeat("Office", 19);
  names.push_back("Quelin");
  return names;
}

// In the case-difference case, "quelin" and "QUELIN" do not count as the own connection, so the
// window runs and no box is shown.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ProgramEntryTest,
    ::testing::Values(EntryCase{"nothing up", "", true, {}, {}},
                      EntryCase{"own connection up",
                                Connections({"Office", "Quelin"}),
                                false,
                                {Kind::Message},
                                {"Connection already exist"}},
                      EntryCase{
                          "name differs in case", Connections({"quelin", "QUELIN"}), true, {}, {}},
                      EntryCase{"own connection twentieth",
                                Connections(TwentyWithOwn()),
                                false,
                                {Kind::Message},
                                {"Connection already exist"}},
                      EntryCase{"twenty-one connections",
                                Connections(Repeat("Office", 21)),
                                false,
                                {Kind::Error},
                                {"RasEnumConnections call error"}},
                      EntryCase{"listing fails",
                                "error EnumConnections 5\n",
                                false,
                                {Kind::Error},
                                {"RasEnumConnections call error"}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) {
      // gtest test names allow only letters, digits and underscores. For example, "own connection
      // up" becomes own_connection_up.
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name;
    });

// Exceptions from opening the service or from the window become one error box. A thrown int shows
// an empty text. In every case the exit code stays 0.
TEST(ProgramEntryErrorsTest, ErrorsReachingTheEntryAreShownAndTheExitCodeStaysZero) {
  // NoneRas reports no connections, so the start reaches the window callback.
  const auto noConnections = [] { return std::make_unique<NoneRas>(); };
  struct Case {
    const char* what;
    std::function<std::unique_ptr<IRas>()> openRas;
    std::function<void(IRas&)> runWindow;
    std::string shown;
  };
  const Case cases[] = {
      {"service cannot be opened",
       []() -> std::unique_ptr<IRas> { throw std::runtime_error("Dial-up scenario x: broken"); },
       [](IRas&) {}, "Dial-up scenario x: broken"},
      {"window set-up fails", noConnections,
       [](IRas&) { throw std::runtime_error("cannot create the window"); },
       "cannot create the window"},
      {"not a standard error", noConnections, [](IRas&) { throw 1; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDialogs dialogs;
    EXPECT_EQ(ProgramEntry(dialogs, c.openRas, c.runWindow), 0);
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].kind, Kind::Error);
    EXPECT_EQ(dialogs.Boxes()[0].text, c.shown);
  }
}

// Every file of the folder with its bytes; a pipe shows as its kind.
std::map<std::string, std::string> FolderContent(const std::filesystem::path& folder) {
  std::map<std::string, std::string> content;
  // Entries are keyed by full path. Comparing two snapshots therefore catches a file added,
  // removed or rewritten.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Directories and the named pipe get a marker instead of being read. Opening a FIFO for
    // reading blocks until a writer appears.
    if (!entry.is_regular_file()) {
      content[entry.path().string()] = "(not a file)";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    content[entry.path().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return content;
}

// A valid hive text starts with this header, then a blank line. The third case builds on it.
const std::string kHiveHead = "Windows Registry Editor Version 5.00\n\n";

class ProgramStartTest : public ::testing::Test {
 protected:
  void UseScenario(const std::string& scenario) {
    std::ofstream(folder / "ras.scenario") << scenario;
    setenv(kRasScenarioVariable, (folder / "ras.scenario").c_str(), 1);
  }
  void TearDown() override { unsetenv(kRasScenarioVariable); }

  // The user hive sits in a config subfolder, and the machine hive sits directly in the temporary
  // folder.
  HivePaths Hives() const { return {folder / "config" / "user.reg", folder / "machine.reg"}; }

  TempDir folder;
  LogCapture log;
  RecordingDialogs dialogs;
};

// A start refused because the client's own connection is up reads the title and nothing else
// happens: no log line, no file made, moved or changed, whatever state the hives are in.
TEST_F(ProgramStartTest, ARefusedStartLogsNothingAndChangesNothing) {
  struct Case {
    const char* name;
    std::string machineHive;  // "fifo": a named pipe in the file's place
    std::string title;
  } const cases[] = {
      {"damaged machine hive", "this is not a hive\n[", "quelin.example"},
      {"a pipe in the hive's place", "fifo", "quelin.example"},
      {"valid machine hive",
       kHiveHead + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quelin]\n\"ServiceDomain\"=\"vpn.example\"\n",
       "vpn.example"},
  };
  // The own connection is up, so every case below is refused.
  UseScenario("connection \"Quelin\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's machine file is removed first, because mkfifo fails when the path
    // already exists.
    std::filesystem::remove(Hives().machine);
    if (c.machineHive == "fifo") {
      ASSERT_EQ(mkfifo(Hives().machine.c_str(), 0600), 0);
    } else {
      std::ofstream(Hives().machine, std::ios::binary) << c.machineHive;
    }
    // The snapshot is taken after the hive is put in place, so only changes made by StartProgram
    // show in the comparison.
    const auto before = FolderContent(folder.path());
    // Restart drops log lines from earlier cases, so the emptiness check covers this start alone.
    log.Restart();
    RecordingDialogs boxes;
    std::string title;
    bool windowRan = false;

    // The third argument receives the service settings read for the title. A damaged hive or a
    // pipe yields "quelin.example"; the valid hive yields its ServiceDomain.
    EXPECT_EQ(StartProgram(
                  Hives(), boxes, [&](const ServiceSettings& s) { title = s.serviceDomain; },
                  CreateRasBackend, [&](const StartedProgram&) { windowRan = true; }),
              0);

    EXPECT_EQ(title, c.title);
    EXPECT_FALSE(windowRan);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Connection already exist"});
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(FolderContent(folder.path()), before);
  }
}

// A start that goes ahead hands the window hives that are read and written for real: a damaged
// one is then set aside and logged.
TEST_F(ProgramStartTest, AStartThatGoesAheadOpensTheHivesForTheWindow) {
  // An empty scenario means no connections, so the start goes ahead.
  UseScenario("");
  std::ofstream(Hives().machine) << "this is not a hive\n[";
  bool windowRan = false;
  StartProgram(
      Hives(), dialogs, [](const ServiceSettings&) {}, CreateRasBackend,
      [&](const StartedProgram& started) {
        windowRan = true;
        RegValue value;
        // The damaged machine hive was set aside, so reading from it finds nothing. Writing to the
        // user hive succeeds.
        EXPECT_EQ(started.registry.GetValue(RegRoot::LocalMachine, "SOFTWARE\\Morvane", "x", value),
                  kRegNotFound);
        EXPECT_EQ(started.registry.SetValue(RegRoot::CurrentUser, "Software\\Quelin", "x",
                                            RegValue{RegType::Dword, {}, 1}),
                  kRegSuccess);
      });
  EXPECT_TRUE(windowRan);
  // The damaged file no longer sits at its path. The user hive exists after the write.
  EXPECT_FALSE(std::filesystem::exists(Hives().machine));
  EXPECT_TRUE(std::filesystem::exists(Hives().user));
  const auto lines = log.Messages();
  // The damage notice is the only log line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"is damaged"), std::u16string::npos) << ToUtf8(lines[0]);
}

// Without a display the program says so on standard error and ends with its exit code; it does
// not abort.
TEST(ProgramWithoutDisplayTest, SaysWhyOnStandardErrorInsteadOfAborting) {
  struct Case {
    const char* name;
    const char* display;  // nullptr: unset
  } const cases[] = {{"no display set", nullptr}, {"a display nobody serves", ":987"}};
  TempDir folder;
  // These variables point the child's hives at the temporary folder. QT_QPA_PLATFORM forces the
  // X11 platform, and unsetting WAYLAND_DISPLAY leaves no other display to fall back on.
  setenv("QUELIN_MACHINE_HIVE", (folder / "machine.reg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    ProcessSpec spec;
    spec.program = QUELIN_EXECUTABLE;
    std::string error;
    const auto program = Process::Start(spec, error);
    ASSERT_TRUE(program) << error;
    // Closing the child's input means it cannot wait on standard input.
    program->CloseInputWriter();
    std::string output;
    char buffer[4096];
    // Read until it returns 0 or less. The loop collects everything the child writes before it
    // exits.
    for (long got; (got = program->Read(buffer, sizeof buffer)) > 0;)
      output.append(buffer, static_cast<std::size_t>(got));
    // The child is given up to 30 seconds to exit. The exit-code check then shows the collected
    // output if it fails.
    ASSERT_TRUE(program->WaitForExit(std::chrono::seconds(30)));
    EXPECT_EQ(program->ExitCode(), kNoDisplayExitCode) << output;
    EXPECT_NE(output.find("Quelin cannot start: no display could be opened"), std::string::npos)
        << output;
  }
}

}  // namespace
}  // namespace quelin::testing
