/*
 * Tests the dial-up layer, which comes as a simulated backend built from a scenario or a backend
 * with no service. The scenario text parser is checked two ways: good lines must give exactly the
 * expected RasScenario, and bad lines must throw RasScenarioError naming source, line and reason.
 * File loading, SimulatedRas and NoneRas answers, backend choice from the scenario environment
 * variable, and state name lookups are covered too. Fixture scenarios live under tests/data/ras in
 * the source tree. The parameterized suites print each case by name and name each generated test
 * after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ras_backend.h"
#include "platform/ras_none.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "platform/ras_states.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

// QUELIN_SOURCE_DIR must expand to a string literal, since it is joined to the rest by literal
// concatenation.
const std::string kDataDir = QUELIN_SOURCE_DIR "/tests/data/ras/";
// With room for 20 connections, the twenty-connection fixture fits and the twenty-one one gets
// kRasBufferTooSmall.
constexpr std::size_t kClientRoom = 20;  // what the client's entry passes

using testing::ReadFile;

// ---- Parser: good input -------------------------------------------------------------------------

RasScenario Expect(void (*fill)(RasScenario&)) {
  // Starts from a default record and lets the captureless lambda set the fields a case expects.
  // Each case thus lists only what differs from the defaults.
  RasScenario scenario;
  fill(scenario);
  return scenario;
}

struct GoodCase {
  const char* name;
  std::string text;
  RasScenario expected;
  // Names the case in failure output instead of a dump of its bytes.
  friend void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }
};

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, GivesTheRecord) {
  EXPECT_EQ(ParseRasScenario(GetParam().text, "case"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseGood,
    ::testing::Values(
        GoodCase{"Empty", "", {}},
        GoodCase{"CommentsAndBlanks", "# only a comment\n\n   \t\n  # indented comment\n", {}},
        GoodCase{"Devices",
                 "device vpn \"WAN Miniport (PPTP)\"\ndevice\tVPN L2TP-port # trailing\n",
                 Expect([](RasScenario& s) {
                   // Words are separated by blanks or tabs, and a quoted word keeps its blanks. A
                   // '#' after a blank starts a comment.
                   s.devices = {{u"vpn", u"WAN Miniport (PPTP)"}, {u"VPN", u"L2TP-port"}};
                 })},
        GoodCase{"QuotesHoldHashEscapesAndNothing", R"(device "" "a # \"b\" \\c"#comment)",
                 Expect([](RasScenario& s) {
                   s.devices = {{u"", u"a # \"b\" \\c"}};
                 })},
        GoodCase{"CrLfAndNoFinalNewline", "device vpn one\r\ndevice vpn two",
                 Expect([](RasScenario& s) {
                   // A trailing \r is dropped, and a last line without a newline still counts.
                   s.devices = {{u"vpn", u"one"}, {u"vpn", u"two"}};
                 })},
        // Limits count UTF-16 units, as the service's records do: 16 characters, 32 bytes.
        GoodCase{"NonAsciiAtTheLimit", "device \"ÄÖÜäöüßéèêàáâçñø\" Gerät",
                 Expect([](RasScenario& s) {
                   s.devices = {{u"ÄÖÜäöüßéèêàáâçñø", u"Gerät"}};
                 })},
        GoodCase{"Connections",
                 "connection Quelin\n"
                 "connection \"My office\" state Disconnected device vpn \"WAN (L2TP)\"\n"
                 "connection x state 0x1003\n"
                 "connection y state 99\n",
                 Expect([](RasScenario& s) {
                   // An omitted state means kRasConnected. A state may also be a number, in hex
                   // such as 0x1003 or in decimal, even one with no name such as 99.
                   s.connections = {{u"Quelin", {}, kRasConnected},
                                    {u"My office", {u"vpn", u"WAN (L2TP)"}, kRasDisconnected},
                                    {u"x", {}, 0x1003},
                                    {u"y", {}, 99}};
                 })},
        GoodCase{"ErrorsAndTexts",
                 "error EnumConnections 5\nerror EnumDevices 610\nerror Dial 4294967295\n"
                 "errortext 691 \"Access was denied.\"\n",
                 Expect([](RasScenario& s) {
                   // 4294967295 is the largest 32-bit value and is accepted; one more is refused
                   // as too large.
                   s.forcedErrors = {{RasOperation::EnumConnections, 5},
                                     {RasOperation::EnumDevices, 610},
                                     {RasOperation::Dial, 4294967295u}};
                   s.errorTexts = {{691, u"Access was denied."}};
                 })},
        GoodCase{"DialScriptEndingInFailure",
                 "dial OpenPort\ndial 1\ndial Authenticate 691\ndialdelay 250\n",
                 Expect([](RasScenario& s) {
                   // A state may be given by name or by number. A code after the state makes that
                   // step fail, and dialdelay sets the pause between steps in milliseconds.
                   s.dialSteps = {{0, 0}, {1, 0}, {5, 691}};
                   s.dialStepDelay = std::chrono::milliseconds(250);
                 })},
        GoodCase{"ConnectedDialWithDropAndHangUp",
                 "dial Connected\naddress 255.0.10.1\ndrop after 3 queries gone\n"
                 "hangup after 2 queries\n",
                 Expect([](RasScenario& s) {
                   s.dialSteps = {{kRasConnected, 0}};
                   s.tunnelAddress = u"255.0.10.1";
                   // "queries" counts status queries, and "gone" sets the outcome. "hangup after 2
                   // queries" keeps the connection answering for two status queries after a
                   // hang-up.
                   s.drop = RasDrop{3, RasDrop::Unit::StatusQueries, RasDrop::Outcome::Gone};
                   s.hangUp.statusQueriesBeforeGone = 2;
                 })},
        GoodCase{"DropDefaultsAndHangUpNever", "drop after 30 seconds\nhangup never\n",
                 Expect([](RasScenario& s) {
                   // A drop with no outcome given ends as Disconnected.
                   s.drop = RasDrop{30, RasDrop::Unit::Seconds, RasDrop::Outcome::Disconnected};
                   s.hangUp.never = true;
                 })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseRasScenario, TheDocumentedExampleParses) {
  const std::string doc = ReadFile(QUELIN_SOURCE_DIR "/docs/ras-scenario.md");
  // The example is the text between this fence opening and the next closing fence. This keeps the
  // documentation's example parseable.
  const std::string open = "## Example\n\n```\n";
  const std::size_t start = doc.find(open);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = doc.find("```", start + open.size());
  ASSERT_NE(end, std::string::npos);
  const RasScenario scenario =
      ParseRasScenario(doc.substr(start + open.size(), end - start - open.size()), "example");
  EXPECT_EQ(scenario.devices.size(), 2u);
  EXPECT_EQ(scenario.dialSteps.back(), (RasDialStep{5, 691}));
}

// ---- Parser: each kind of error -----------------------------------------------------------------

struct BadCase {
  const char* name;
  std::string text;
  std::size_t line;
  std::string reason;  // a part of the reason
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class ParseBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, NamesSourceLineAndReason) {
  try {
    ParseRasScenario(GetParam().text, "my.scenario");
    FAIL() << "parsed";
  } catch (const RasScenarioError& error) {
    EXPECT_EQ(error.source(), "my.scenario");
    EXPECT_EQ(error.line(), GetParam().line);
    EXPECT_NE(error.reason().find(GetParam().reason), std::string::npos) << error.reason();
    // The full message is "Dial-up scenario <source>, line <n>: <reason>".
    EXPECT_EQ(std::string(error.what()), "Dial-up scenario my.scenario, line " +
                                             std::to_string(GetParam().line) + ": " +
                                             error.reason());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseBad,
    ::testing::Values(
        BadCase{"UnknownKeyword", "# ok\nconection Quelin\n", 2, "unknown keyword \"conection\""},
        BadCase{"KeywordIsCaseSensitive", "Device vpn x", 1, "unknown keyword \"Device\""},
        BadCase{"MissingWord", "device vpn", 1, "expected: device <type> <name>"},
        BadCase{"ExtraWord", "device vpn a b", 1, "expected: device <type> <name>"},
        BadCase{"UnclosedQuote", "device vpn \"WAN", 1, "not closed"},
        BadCase{"QuoteInsideWord", "device vpn WAN\"x\"", 1, "quote inside a word"},
        BadCase{"WordGluedToQuote", "device vpn \"WAN\"x", 1, "followed by a blank"},
        BadCase{"UnknownEscape", R"(device vpn "a\nb")", 1, "backslash"},
        BadCase{"InvalidUtf8", "device vpn \"\xC3\x28\"", 1, "not valid UTF-8"},
        BadCase{"TruncatedUtf8AtLineEnd", "device vpn x\ndevice vpn \xE2\x82\n", 2,
                "not valid UTF-8"},
        BadCase{"DeviceTypeTooLong", "device 12345678901234567 x", 1,
                "device type is longer than 16"},
        BadCase{"DeviceNameTooLong", "device vpn " + std::string(129, 'n'), 1,
                "device name is longer than 128"},
        BadCase{"EntryNameTooLong", "connection " + std::string(257, 'e'), 1,
                "entry name is longer than 256"},
        BadCase{"ConnectionOptionTwice", "connection a state Connected state Connected", 1,
                "expected: connection"},
        BadCase{"ConnectionDeviceShort", "connection a device vpn", 1, "expected: connection"},
        BadCase{"UnknownOperation", "error EnumConnection 5", 1,
                "unknown operation \"EnumConnection\" (known: EnumDevices,"},
        BadCase{"ErrorCodeZero", "error Dial 0", 1, "must not be 0"},
        BadCase{"ErrorCodeNotANumber", "error Dial 5x", 1, "\"5x\" is not a number"},
        BadCase{"ErrorCodeNoHex", "error Dial 0x5", 1, "\"0x5\" is not a number"},
        BadCase{"ErrorCodeTooLarge", "error Dial 4294967296", 1, "too large"},
        BadCase{"ErrorTwice", "error HangUp 5\nerror HangUp 6", 2,
                "error of HangUp is given twice"},
        BadCase{"ErrorTextTwice", "errortext 5 a\nerrortext 5 b", 2, "text of error 5"},
        BadCase{"UnknownState", "dial Conected", 1, "unknown connection state \"Conected\""},
        BadCase{"StepAfterFailure", "dial OpenPort 633\ndial PortOpened", 2, "dial has ended"},
        BadCase{"StepAfterConnected", "dial Connected\ndial Disconnected", 2, "dial has ended"},
        BadCase{"AddressNotIpv4", "address 10.0.0.256", 1, "not an IPv4 address"},
        BadCase{"AddressShort", "address 10.0.0", 1, "not an IPv4 address"},
        BadCase{"AddressGivenTwice", "address 10.0.0.1\naddress 10.0.0.2", 2,
                "address is given twice"},
        BadCase{"DropUnknownUnit", "drop after 3 minutes", 1, "expected: drop after"},
        BadCase{"DropUnknownOutcome", "drop after 3 seconds away", 1, "expected: drop after"},
        BadCase{"HangUpBadShape", "hangup after 3", 1, "expected: hangup after"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Loading files ------------------------------------------------------------------------------

TEST(LoadRasScenario, FileFaultsNameTheFile) {
  testing::TempDir dir;
  const std::string missing = (dir / "missing.scenario").string();
  const std::string large = (dir / "large.scenario").string();
  // A file one byte over kRasScenarioMaxBytes must be refused for its size.
  std::ofstream(large) << std::string(kRasScenarioMaxBytes + 1, '#');
  struct Case {
    std::string file;
    std::string reason;
  };
  for (const Case& c : {Case{missing, "No such file"}, Case{dir.path().string(), "not a regular"},
                        Case{large, "larger than"}}) {
    try {
      LoadRasScenario(c.file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const RasScenarioError& error) {
      EXPECT_EQ(error.line(), 0u);
      EXPECT_NE(std::string(error.what()).find(c.file), std::string::npos) << error.what();
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
    }
  }
}

// ---- Simulated EnumConnections ------------------------------------------------------------------

struct EnumCase {
  const char* fixture;
  std::uint32_t result;
  std::vector<std::u16string> entries;
  friend void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.fixture; }
};

// Builds "Office 1" to "Office n". Each ASCII byte is widened to one UTF-16 unit.
std::vector<std::u16string> Offices(int count) {
  std::vector<std::u16string> names;
  for (int i = 1; i <= count; ++i) {
    const std::string name = "Office " + std::to_string(i);
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

class SimulatedEnumConnections : public ::testing::TestWithParam<EnumCase> {};

TEST_P(SimulatedEnumConnections, ListsWhatIsUpWithinTheRoom) {
  SimulatedRas ras(LoadRasScenario(kDataDir + GetParam().fixture));
  // Left-overs from an earlier call must not survive a failure.
  std::vector<RasConnection> out(3, RasConnection{7, u"stale", u"", u""});
  ASSERT_EQ(ras.EnumConnections(kClientRoom, out), GetParam().result);

  std::vector<std::u16string> entries;
  std::set<RasHandle> handles;
  for (const RasConnection& connection : out) {
    entries.push_back(connection.entryName);
    EXPECT_NE(connection.handle, 0u);
    // Every handle must be nonzero, and the set catches any handle given twice.
    handles.insert(connection.handle);
  }
  EXPECT_EQ(entries, GetParam().entries);
  EXPECT_EQ(handles.size(), out.size()) << "handles must be distinct";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SimulatedEnumConnections,
    ::testing::Values(EnumCase{"devices-only.scenario", kRasSuccess, {}},
                      EnumCase{"quelin-up.scenario", kRasSuccess, {u"Quelin"}},
                      EnumCase{"quelin-lowercase-up.scenario", kRasSuccess, {u"quelin"}},
                      EnumCase{"twenty-connections.scenario", kRasSuccess, Offices(20)},
                      EnumCase{"twenty-one-connections.scenario", kRasBufferTooSmall, {}},
                      EnumCase{"enum-connections-denied.scenario", 5, {}}),
    [](const auto& info) {
      // Test names allow only letters, digits and '_'. So the extension and hyphens are dropped:
      // "twenty-one-connections.scenario" becomes "twentyoneconnections".
      std::string name = info.param.fixture;
      name = name.substr(0, name.find('.'));
      std::erase(name, '-');
      return name;
    });

TEST(SimulatedEnumConnections, CarriesTheDevice) {
  SimulatedRas ras(LoadRasScenario(kDataDir + "quelin-up.scenario"));
  std::vector<RasConnection> out;
  ASSERT_EQ(ras.EnumConnections(kClientRoom, out), kRasSuccess);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].deviceType, u"vpn");
  EXPECT_EQ(out[0].deviceName, u"WAN Miniport (PPTP)");
}

TEST(NoneRas, HasNoConnections) {
  NoneRas ras;
  std::vector<RasConnection> out(1);
  // Even with room for none, the call succeeds and empties the prefilled list.
  EXPECT_EQ(ras.EnumConnections(0, out), kRasSuccess);
  EXPECT_TRUE(out.empty());
}

// ---- Simulated records and status ---------------------------------------------------------------

// Each record the client fills, with the size the service checks: one byte off is refused with
// kRasInvalidSize and changes nothing; the right size goes through.
TEST(SimulatedRecords, SizeFieldsAreCheckedAsTheServiceDoes) {
  struct Case {
    const char* record;
    std::uint32_t size;
    std::function<std::uint32_t(SimulatedRas&, std::uint32_t size, RasHandle)> call;
  };
  // Dial parameters for the entry "Quelin" with the size under test. The dial-parameter write and
  // the dial both use them.
  const auto params = [](std::uint32_t size) {
    RasDialParams p;
    p.dwSize = size;
    SetRasText<kRasMaxEntryName>(p.szEntryName, u"Quelin");
    return p;
  };
  const Case cases[] = {
      {"entry", kRasEntrySize,
       [](SimulatedRas& ras, std::uint32_t size, RasHandle) {
         RasEntry entry;
         entry.dwSize = size;
         // "Other" is never stored beforehand, so a successful call here creates it. After a
         // refused one it must still be missing.
         return ras.SetEntryProperties(u"Other", entry);
       }},
      {"credentials", kRasCredentialsSize,
       [](SimulatedRas& ras, std::uint32_t size, RasHandle) {
         RasCredentials credentials;
         credentials.dwSize = size;
         credentials.dwMask = kRascmPreSharedKey;
         return ras.SetCredentials(u"Quelin", credentials, false);
       }},
      {"dial parameters", kRasDialParamsSize,
       [&](SimulatedRas& ras, std::uint32_t size, RasHandle) {
         return ras.SetEntryDialParams(params(size), false);
       }},
      {"dial", kRasDialParamsSize,
       [&](SimulatedRas& ras, std::uint32_t size, RasHandle) {
         std::atomic<RasHandle> handle{0};
         // The callback ignores every notification. The handle the dial produces is written into
         // the atomic.
         return ras.Dial(
             params(size), [](std::uint32_t, std::uint32_t, std::uint32_t) {}, handle);
       }},
      {"status", kRasConnStatusSize,
       [](SimulatedRas& ras, std::uint32_t size, RasHandle up) {
         RasConnStatus status;
         status.dwSize = size;
         return ras.GetConnectStatus(up, status);
       }},
      {"projection", kRasPppIpSize,
       [](SimulatedRas& ras, std::uint32_t size, RasHandle up) {
         RasPppIp info;
         info.dwSize = size;
         return ras.GetProjectionInfo(up, kRaspPppIp, info);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // "Office" is connected with an address, so the status and projection calls have a live handle
    // to query.
    SimulatedRas ras(ParseRasScenario("connection Office\naddress 10.0.0.2\n", "case"));
    std::vector<RasConnection> up;
    ASSERT_EQ(ras.EnumConnections(1, up), kRasSuccess);
    RasEntry entry;
    entry.dwSize = kRasEntrySize;
    // Storing "Quelin" first lets the credential and dial-parameter writes find their entry. A
    // refusal then comes from the size alone.
    ASSERT_EQ(ras.SetEntryProperties(u"Quelin", entry), kRasSuccess);
    EXPECT_EQ(c.call(ras, c.size + 1, up[0].handle), kRasInvalidSize);
    EXPECT_EQ(c.call(ras, c.size - 1, up[0].handle), kRasInvalidSize);
    EXPECT_FALSE(ras.StoredEntry(u"Other"));
    EXPECT_FALSE(ras.StoredCredentials(u"Quelin"));
    EXPECT_FALSE(ras.StoredDialParams(u"Quelin"));
    // The exact size must still succeed after both refusals, each case on a fresh backend.
    EXPECT_EQ(c.call(ras, c.size, up[0].handle), kRasSuccess);
  }
}

TEST(SimulatedRecords, WritesForAMissingEntryAreRefused) {
  SimulatedRas ras(ParseRasScenario("", "case"));
  RasCredentials credentials;
  credentials.dwSize = kRasCredentialsSize;
  // Without a stored entry, the credential write, the dial-parameter write and the dial each get
  // kRasCannotFindEntry.
  EXPECT_EQ(ras.SetCredentials(u"Quelin", credentials, false), kRasCannotFindEntry);
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  SetRasText<kRasMaxEntryName>(params.szEntryName, u"Quelin");
  EXPECT_EQ(ras.SetEntryDialParams(params, false), kRasCannotFindEntry);
  std::atomic<RasHandle> handle{0};
  EXPECT_EQ(ras.Dial(
                params, [](std::uint32_t, std::uint32_t, std::uint32_t) {}, handle),
            kRasCannotFindEntry);
}

TEST(NoneRas, WritesAndDialsFindNoService) {
  NoneRas ras;
  RasEntry entry;
  entry.dwSize = kRasEntrySize;
  // With no service, writes fail as if the service did not exist, and any handle is invalid.
  EXPECT_EQ(ras.SetEntryProperties(u"Quelin", entry), kErrorServiceDoesNotExist);
  RasConnStatus status;
  status.dwSize = kRasConnStatusSize;
  EXPECT_EQ(ras.GetConnectStatus(1, status), kErrorInvalidHandle);
}

// ---- Backend choice -----------------------------------------------------------------------------

// Sets the scenario variable for one test and puts the old value back.
class ScenarioVariable {
 public:
  // The old value is saved only if the variable was set. An unset variable stays empty, and the
  // destructor unsets it again.
  explicit ScenarioVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(kRasScenarioVariable))
      old_ = old;
    Set(value);
  }
  ~ScenarioVariable() { Set(old_); }
  // Copying is disabled, so the old value is put back exactly once.
  ScenarioVariable(const ScenarioVariable&) = delete;
  ScenarioVariable& operator=(const ScenarioVariable&) = delete;

 private:
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(kRasScenarioVariable, value->c_str(), 1);
    } else {
      unsetenv(kRasScenarioVariable);
    }
  }
  std::optional<std::string> old_;
};

TEST(CreateRasBackend, NoneWithoutAScenario) {
  // Both an unset variable and an empty value select the backend with no service.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {std::string()}}) {
    ScenarioVariable variable(value);
    EXPECT_NE(dynamic_cast<NoneRas*>(CreateRasBackend().get()), nullptr);
  }
}

TEST(CreateRasBackend, SimulatedFromTheNamedScenario) {
  ScenarioVariable variable(kDataDir + "quelin-up.scenario");
  const std::unique_ptr<IRas> ras = CreateRasBackend();
  ASSERT_NE(dynamic_cast<SimulatedRas*>(ras.get()), nullptr);
  std::vector<RasConnection> out;
  ASSERT_EQ(ras->EnumConnections(kClientRoom, out), kRasSuccess);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entryName, u"Quelin");
}

TEST(CreateRasBackend, BrokenOrMissingScenarioIsAClearError) {
  struct Case {
    std::string file;
    std::string message;
  };
  const std::string broken = kDataDir + "broken.scenario";
  const std::string missing = kDataDir + "no-such.scenario";
  // A parse fault names the file and its line. A missing file names only the file, and only each
  // message's start is compared.
  for (const Case& c :
       {Case{broken,
             "Dial-up scenario " + broken + ", line 3: unknown operation \"EnumConnection\""},
        Case{missing, "Dial-up scenario " + missing + ": No such file or directory"}}) {
    ScenarioVariable variable(c.file);
    try {
      CreateRasBackend();
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
}

// ---- State names --------------------------------------------------------------------------------

TEST(RasStates, NamesAndNumbersMatch) {
  struct Case {
    std::uint32_t state;
    std::u16string_view name;
  };
  for (const Case& c :
       {Case{0, u"OpenPort"}, Case{23, u"SubEntryDisconnected"}, Case{0x1004, u"InvokeEapUI"},
        Case{kRasConnected, u"Connected"}, Case{kRasDisconnected, u"Disconnected"}, Case{24, u""},
        Case{0x1005, u""}}) {
    EXPECT_EQ(RasStateName(c.state), c.name) << c.state;
    if (!c.name.empty()) {
      EXPECT_EQ(RasStateByName(c.name), c.state);
    }
  }
  // Lookup by name is case-sensitive, so lower-case "connected" finds nothing.
  EXPECT_EQ(RasStateByName(u"connected"), std::nullopt);
}

}  // namespace
}  // namespace quelin
