// The program's start against the simulated dial-up service, driven by scenario files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "app/program_entry.h"
#include "platform/ras_backend.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

using Kind = RecordedBox::Kind;

std::string Connections(const std::vector<std::string>& names) {
  std::string scenario;
  for (const std::string& name : names)
    scenario += "connection \"" + name + "\"\n";
  return scenario;
}

std::vector<std::string> Repeat(const std::string& name, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(name + std::to_string(i));
  return names;
}

struct EntryCase {
  const char* what;
  std::string scenario;
  bool windowRuns;
  std::vector<RecordedBox::Kind> kinds;
  std::vector<std::string> texts;
};

void PrintTo(const EntryCase& entryCase, std::ostream* out) {
  *out << entryCase.what;
}

class ProgramEntryTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    std::ofstream(folder / "test.scenario") << GetParam().scenario;
    setenv(kRasScenarioVariable, (folder / "test.scenario").c_str(), 1);
  }
  void TearDown() override { unsetenv(kRasScenarioVariable); }

  TempDir folder;
};

TEST_P(ProgramEntryTest, RefusesOrRunsTheWindow) {
  RecordingDialogs dialogs;
  bool windowRan = false;
  const int exitCode = ProgramEntry(dialogs, CreateRasBackend, [&](IRas&) { windowRan = true; });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(windowRan, GetParam().windowRuns);
  std::vector<RecordedBox::Kind> kinds;
  for (const RecordedBox& box : dialogs.Boxes())
    kinds.push_back(box.kind);
  EXPECT_EQ(kinds, GetParam().kinds);
  EXPECT_EQ(dialogs.Texts(), GetParam().texts);
}

std::vector<std::string> TwentyWithOwn() {
  std::vector<std::string> names = Repeat("Office", 19);
  names.push_back("Quelin");
  return names;
}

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
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name;
    });

TEST(ProgramEntryErrorsTest, ErrorsReachingTheEntryAreShownAndTheExitCodeStaysZero) {
  struct NoConnections : IRas {
    std::uint32_t EnumDevices(std::size_t, std::vector<RasDevice>&, std::size_t&) override {
      return 0;
    }
    std::uint32_t EnumConnections(std::size_t, std::vector<RasConnection>&) override { return 0; }
  };
  const auto noConnections = [] { return std::make_unique<NoConnections>(); };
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

}  // namespace
}  // namespace quelin::testing
