// The dial-up tunnel over the simulated dial-up service: what StartDial writes and dials, what
// the dial's states log and hand to the window (from the service's thread), HangUp with and
// without a connection, the bounded hang-up wait, and the drop watch's question.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialup/dial_records.h"
#include "dialup/dial_up.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::u16string>;
using Calls = std::vector<RasOperation>;

// Bounds both WindowRecord::WaitForEnd and the log poll in DialEnded, so a dial that never ends
// fails its test after about twice this rather than hanging the run.
constexpr auto kEventWait = 10s;  // only reached when a dial never reports its end

// One VPN device for each protocol the device choice looks for; the scenarios that need a dial
// start with these lines.
const std::string kDevices =
    "device vpn \"WAN Miniport (PPTP)\"\n"
    "device vpn \"WAN Miniport (L2TP)\"\n"
    "device vpn \"WAN Miniport (SSTP)\"\n";

// The dial passes five states and is then refused at Authenticate with code 691, for which the
// service gives the text below; the tests expect that text after "Authenticate: " and the state 5
// with the failure.
const std::string kRejectedPassword =
    "dial OpenPort\ndial PortOpened\ndial ConnectDevice\ndial DeviceConnected\n"
    "dial AllDevicesConnected\ndial Authenticate 691\n"
    "errortext 691 \"Access was denied because the username and/or password was invalid on the "
    "domain.\"\n";

// What the dial handed to the window, and on which thread.
struct WindowRecord {
  // Guards every field below; `changed` is notified after each change so waiters recheck their
  // condition.
  std::mutex mutex;
  std::condition_variable changed;
  Lines memo;
  int connected = 0;
  std::vector<std::pair<std::u16string, std::uint32_t>> failures;
  // Turned on by `|=` if any event ran on the constructing thread, and never turned off, so one
  // such event is enough to fail the thread check.
  bool onCallerThread = false;
  // Taken when the fixture builds the record, which is the test's thread.
  std::thread::id caller = std::this_thread::get_id();

  // The three callbacks in DialUpEvents order: a memo line, the connected event, and a failure
  // with its text and state. Each runs through `note`, so each change is made under the lock,
  // records its thread and wakes any waiter.
  DialUpEvents Events() {
    const auto note = [this](auto&& change) {
      std::lock_guard lock(mutex);
      onCallerThread |= std::this_thread::get_id() == caller;
      change();
      changed.notify_all();
    };
    return {[note, this](std::u16string line) { note([&] { memo.push_back(line); }); },
            [note, this] { note([&] { ++connected; }); },
            [note, this](std::u16string failure, std::uint32_t state) {
              note([&] { failures.emplace_back(failure, state); });
            }};
  }

  // True once a connected event or any failure has arrived; false when kEventWait passes first.
  bool WaitForEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kEventWait, [&] { return connected + failures.size() > 0; });
  }
};

class DialUpTest : public ::testing::Test {
 protected:
  // The service with `scenario`, and the tunnel over it with a hang-up bound of `bound`.
  void Start(const std::string& scenario, std::chrono::milliseconds bound = 2s) {
    // The service is built before the tunnel, which keeps a reference to it.
    ras_ = std::make_unique<SimulatedRas>(ParseRasScenario(scenario, "test"));
    // The tunnel's key is "QUELN", which the L2TP case later expects in the stored credentials;
    // `bound` is the hang-up wait, shortened to 150 ms by the hang-up tests.
    dialUp_ = std::make_unique<TDialUp>(*ras_, dialogs_, DialUpSettings{u"QUELN", bound},
                                        window_.Events());
    log_.Restart();
  }

  // Returns StartDial's own answer, which is false when no device fits the protocol.
  bool Dial(std::u16string_view protocol, std::u16string_view password = u"secret") {
    return dialUp_->StartDial(protocol, u"pptp-ams.quelin.example", u"alice", password);
  }

  // The message of the error StartDial raises; empty when it raises none.
  std::string DialError(std::u16string_view protocol, std::u16string_view address,
                        std::u16string_view user, std::u16string_view password) {
    // Only runtime_error is caught; any other exception escapes and fails the test.
    try {
      dialUp_->StartDial(protocol, address, user, password);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return {};
  }

  // The dial's end has reached the window and, once connected, the log's last state line too:
  // the connected state is handed on before its line is logged.
  bool DialEnded() {
    // A failed dial has nothing more to wait for, so it returns at once. Once connected, the
    // window hears of it before "Connected: Ok" is logged, so the log is polled every millisecond.
    if (!window_.WaitForEnd())
      return false;
    {
      std::lock_guard lock(window_.mutex);
      if (window_.connected == 0)
        return true;
    }
    // Counts sleeps rather than reading a clock, so the real wait may run somewhat past
    // kEventWait.
    for (auto waited = 0ms; waited < kEventWait; waited += 1ms) {
      if (log_.Contains(u"Connected: Ok"))
        return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::u16string LastLine() const {
    const Lines lines = log_.Messages();
    // An empty log gives an empty line, so tests that logged nothing compare against u"".
    return lines.empty() ? std::u16string() : lines.back();
  }

  // Declared before the tunnel, so the log, dialogs and window record are destroyed after it and
  // are still there for anything it does while being destroyed.
  testing::LogCapture log_;
  testing::RecordingDialogs dialogs_;
  WindowRecord window_;
  // The service outlives the tunnel, as in the program.
  std::unique_ptr<SimulatedRas> ras_;
  std::unique_ptr<TDialUp> dialUp_;
};

// ---- The dial's progress ------------------------------------------------------------------------

TEST_F(DialUpTest, ASuccessfulDialLogsEveryStateInOrderAndEndsConnectedOnTheServiceThread) {
  // Eight states ending in Connected, then the address the tunnel is given.
  Start(kDevices +
        "dial OpenPort\ndial PortOpened\ndial ConnectDevice\ndial DeviceConnected\n"
        "dial AllDevicesConnected\ndial Authenticate\ndial Authenticated\ndial Connected\n"
        "address 10.8.0.6\n");
  ASSERT_TRUE(Dial(kPptp));
  // Kept to show that reaching Connected does not replace the handle StartDial set.
  const RasHandle handle = dialUp_->hRasConn.load();
  EXPECT_NE(handle, 0u);
  ASSERT_TRUE(DialEnded());

  const Lines expected = {u"OpenPort: Ok",
                          u"PortOpened: Ok",
                          u"ConnectDevice: Ok",
                          u"DeviceConnected: Ok",
                          u"AllDevicesConnected: Ok",
                          u"Authenticate: Ok",
                          u"Authenticated: Ok",
                          u"Connected: Ok"};
  EXPECT_EQ(log_.Messages(), expected);
  std::lock_guard lock(window_.mutex);
  EXPECT_EQ(window_.memo, expected);
  EXPECT_EQ(window_.connected, 1);
  EXPECT_TRUE(window_.failures.empty());
  // Every event came from the service's thread, none from the test thread that called StartDial.
  EXPECT_FALSE(window_.onCallerThread);
  EXPECT_EQ(dialUp_->hRasConn.load(), handle);
  EXPECT_EQ(dialUp_->TunnelAddress(), u"10.8.0.6");
  // The scenario has no drop, so the drop watch still sees the connection up.
  EXPECT_FALSE(dialUp_->CheckDropped());
}

TEST_F(DialUpTest, ARejectedPasswordIsLoggedHandedOnOnceAndLeavesNoConnection) {
  // The hang-up the failed dial sets off ends after three status queries, so the failure is not
  // held back by the hang-up bound.
  Start(kDevices + kRejectedPassword + "hangup after 3 queries\n");
  ASSERT_TRUE(Dial(kPptp));
  const RasHandle handle = dialUp_->hRasConn.load();
  ASSERT_TRUE(DialEnded());

  const std::u16string failure =
      u"Authenticate: Access was denied because the username and/or password was invalid on the "
      u"domain.";
  EXPECT_EQ(log_.Messages().back(), failure);
  std::lock_guard lock(window_.mutex);
  ASSERT_EQ(window_.failures.size(), 1u);
  EXPECT_EQ(window_.failures[0].first, failure);
  // The Authenticate state is the sixth in the scenario, counting from 0 at OpenPort.
  EXPECT_EQ(window_.failures[0].second, 5u);
  EXPECT_EQ(window_.memo.back(), failure);
  EXPECT_EQ(window_.connected, 0);
  // The connection is gone before the window hears of the failure.
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  RasConnStatus status{};
  status.dwSize = kRasConnStatusSize;
  // The old handle is no longer known to the service, so the connection was torn down and not only
  // forgotten by the tunnel.
  EXPECT_EQ(ras_->GetConnectStatus(handle, status), kErrorInvalidHandle);
  // A failed dial shows no dialog box; the failure reaches the user only through the window's
  // event.
  EXPECT_TRUE(dialogs_.Boxes().empty());
}

// `steps` is appended to kDevices, `line` is the first memo line expected, and `failed` says
// whether exactly one failure is handed on.
struct StateCase {
  const char* name;
  std::string steps;
  std::u16string line;
  bool failed;
};

class DialStates : public DialUpTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DialStates, NameTheStateAndTheError) {
  Start(kDevices + GetParam().steps);
  ASSERT_TRUE(Dial(kPptp));
  ASSERT_TRUE(DialEnded());
  std::lock_guard lock(window_.mutex);
  ASSERT_FALSE(window_.memo.empty());
  EXPECT_EQ(window_.memo.front(), GetParam().line);
  EXPECT_EQ(window_.failures.size(), GetParam().failed ? 1u : 0u);
}

// Unknown state 99 has no name, so its line starts with ": ". An error code reported with
// Connected still counts as a failure. When the service has no text for 691, the line falls back
// to "Dial-up error 691".
INSTANTIATE_TEST_SUITE_P(
    Lines, DialStates,
    ::testing::Values(
        StateCase{"UnknownStateOk", "dial 99\ndial Connected\n", u": Ok", false},
        StateCase{"UnknownStateWithError", "dial 99 720\nerrortext 720 \"No protocols.\"\n",
                  u": No protocols.", true},
        StateCase{"ErrorReportedWithConnectedIsAFailure",
                  "dial Connected 628\nerrortext 628 \"The connection was closed.\"\n",
                  u"Connected: The connection was closed.", true},
        StateCase{"ServiceWithoutTextForTheCode",
                  "dial Authenticate 691\nerror GetErrorString 87\n",
                  u"Authenticate: Dial-up error 691", true},
        StateCase{"HighState", "dial RetryAuthentication\ndial Connected\n",
                  u"RetryAuthentication: Ok", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What StartDial writes ----------------------------------------------------------------------

TEST(DialRecords, DeviceChoice) {
  // Only the second and fourth devices can be picked: the device type must be vpn in any case, and
  // the protocol must appear in the upper-cased name. For PPTP, "wan miniport (pptp)" becomes "WAN
  // MINIPORT (PPTP)", so the VPN entry is chosen over the modem.
  const std::vector<RasDevice> devices = {{u"modem", u"WAN Miniport (PPTP)"},
                                          {u"VPN", u"wan miniport (pptp)"},
                                          {u"vpn", u"WAN Miniport (L2TP)"},
                                          {u"Vpn", u"sstp adapter"}};
  EXPECT_EQ(ChooseDevice(devices, kPptp)->deviceName, u"wan miniport (pptp)");
  EXPECT_EQ(ChooseDevice(devices, kL2tp)->deviceName, u"WAN Miniport (L2TP)");
  EXPECT_EQ(ChooseDevice(devices, kSstp)->deviceName, u"sstp adapter");
  // The protocol is matched as given, against the upper-cased name.
  EXPECT_FALSE(ChooseDevice(devices, u"pptp"));
  // A device named exactly PPTP is still skipped, because its type is modem.
  EXPECT_FALSE(ChooseDevice({{u"modem", u"PPTP"}}, kPptp));
  EXPECT_FALSE(ChooseDevice({}, kPptp));
}

// `strategy` and `options2` are the only entry fields that differ per protocol besides the device
// name; `calls` is the expected order of service calls.
struct EntryCase {
  std::u16string_view protocol;
  const char* deviceName;
  std::uint32_t strategy;
  std::uint32_t options2;
  Calls calls;
};

class EntryPerProtocol : public DialUpTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryPerProtocol, HasEveryFieldAndTheKeyOnlyForL2tp) {
  Start(kDevices);
  // An empty password, to show it is written and dialled as it is.
  ASSERT_TRUE(Dial(GetParam().protocol, u""));
  ASSERT_TRUE(DialEnded());

  RasEntry expected;
  expected.dwSize = 5616;
  expected.dwfOptions = 0x20011C10;
  SetRasText<kRasMaxPhoneNumber>(expected.szLocalPhoneNumber, u"pptp-ams.quelin.example");
  SetRasText<kRasMaxDeviceType>(expected.szDeviceType, u"vpn");
  SetRasText<kRasMaxDeviceName>(
      expected.szDeviceName,
      std::u16string(GetParam().deviceName, GetParam().deviceName + strlen(GetParam().deviceName)));
  expected.dwFramingProtocol = 1;
  expected.dwType = 2;
  expected.dwfNetProtocols = 4;
  expected.dwEncryptionType = 2;
  expected.dwRedialCount = 99;
  expected.dwRedialPause = 60;
  expected.dwVpnStrategy = GetParam().strategy;
  expected.dwfOptions2 = GetParam().options2;
  EXPECT_EQ(ras_->StoredEntry(u"Quelin"), expected);

  // Only L2TP stores credentials: mask 0x10 with the tunnel's key as the password. The other
  // protocols store none.
  const std::optional<RasCredentials> key = ras_->StoredCredentials(u"Quelin");
  if (GetParam().protocol == kL2tp) {
    ASSERT_TRUE(key);
    EXPECT_EQ(key->dwMask, 0x10u);
    EXPECT_EQ(RasTextView<kRasMaxPassword>(key->szPassword), u"QUELN");
  } else {
    EXPECT_FALSE(key);
  }

  RasDialParams params;
  params.dwSize = 2104;
  SetRasText<kRasMaxEntryName>(params.szEntryName, u"Quelin");
  SetRasText<kRasMaxUserName>(params.szUserName, u"alice");
  // An empty password is stored and dialled as empty.
  EXPECT_EQ(ras_->StoredDialParams(u"Quelin"), params);
  // The devices are enumerated twice before anything is written; the credentials call comes only
  // for L2TP, between the entry and the dial parameters.
  EXPECT_EQ(ras_->Calls(), GetParam().calls);
  EXPECT_TRUE(log_.Contains(u"Connected: Ok"));
}

const Calls kDialled = {RasOperation::EnumDevices, RasOperation::EnumDevices,
                        RasOperation::SetEntryProperties, RasOperation::SetEntryDialParams,
                        RasOperation::Dial};
const Calls kDialledWithKey = {RasOperation::EnumDevices,        RasOperation::EnumDevices,
                               RasOperation::SetEntryProperties, RasOperation::SetCredentials,
                               RasOperation::SetEntryDialParams, RasOperation::Dial};

INSTANTIATE_TEST_SUITE_P(
    Protocols, EntryPerProtocol,
    ::testing::Values(EntryCase{kPptp, "WAN Miniport (PPTP)", 1, 0x107, kDialled},
                      EntryCase{kL2tp, "WAN Miniport (L2TP)", 3, 0x117, kDialledWithKey},
                      EntryCase{kSstp, "WAN Miniport (SSTP)", 5, 0x107, kDialled}),
    [](const auto& info) {
      return std::string(info.param.protocol.begin(), info.param.protocol.end());
    });

TEST_F(DialUpTest, NoDeviceForTheProtocolIsToldAndNothingIsWritten) {
  // The only device mentioning L2TP is a modem, so L2TP finds none. The message is logged and
  // shown once in a box, and the two enumerations are the only calls made.
  Start("device vpn \"WAN Miniport (PPTP)\"\ndevice modem \"L2TP modem\"\n");
  EXPECT_FALSE(Dial(kL2tp));
  EXPECT_EQ(log_.Messages(), Lines{u"Unable to find device with VPN L2TP"});
  EXPECT_EQ(dialogs_.Texts(), std::vector<std::string>{"Unable to find device with VPN L2TP"});
  EXPECT_EQ(ras_->Calls(), (Calls{RasOperation::EnumDevices, RasOperation::EnumDevices}));
  EXPECT_FALSE(ras_->StoredEntry(u"Quelin"));
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
}

// `operation` is the call the scenario makes fail, and `line` is the logged error. `entryWritten`
// and `paramsWritten` say which records exist after that step stops the dial.
struct FailingStepCase {
  const char* operation;
  std::u16string_view protocol;
  std::u16string line;
  std::string message;
  bool entryWritten;
  bool paramsWritten;
};

class FailingStep : public DialUpTest, public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(FailingStep, LogsItsCodeRaisesItsMessageAndStopsThere) {
  // The code 4294967295 is logged as "Error -1", that is, as a signed 32-bit value.
  Start(kDevices + "error " + GetParam().operation + " 4294967295\n");
  EXPECT_EQ(DialError(GetParam().protocol, u"pptp-ams.quelin.example", u"alice", u"secret"),
            GetParam().message);
  EXPECT_EQ(LastLine(), GetParam().line);
  EXPECT_EQ(ras_->StoredEntry(u"Quelin").has_value(), GetParam().entryWritten);
  EXPECT_EQ(ras_->StoredDialParams(u"Quelin").has_value(), GetParam().paramsWritten);
  // Also when the service handed back a handle for the dial it did not start.
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  EXPECT_TRUE(dialogs_.Boxes().empty());
}

// Each failing step stops the ones after it. A SetCredentials failure leaves the entry but no dial
// parameters, and a Dial failure leaves both.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStep,
    ::testing::Values(
        FailingStepCase{"EnumDevices", kPptp, u"RasEnumDevices in Connect: Error -1",
                        "RasEnumDevices return error code", false, false},
        FailingStepCase{"SetEntryProperties", kPptp, u"RasSetEntryProperties in Connect: Error -1",
                        "RasSetEntryProperties return error code", false, false},
        FailingStepCase{"SetCredentials", kL2tp, u"RasSetCredentials in Connect: Error -1",
                        "RasSetCredentials return error code", true, false},
        FailingStepCase{"SetEntryDialParams", kPptp, u"RasSetEntryDialParams in Connect: Error -1",
                        "RasSetEntryDialParams return error code", true, false},
        FailingStepCase{"Dial", kPptp, u"RasDial in Connect: Error -1", "RasDial return error code",
                        true, true}),
    [](const auto& info) { return std::string(info.param.operation); });

// A dial that failed to start leaves no handle, so the second StartDial runs through again and
// fails the same way rather than being turned away.
TEST_F(DialUpTest, ADialThatFailsToStartCanBeFollowedByAnother) {
  Start(kDevices + "error Dial 668\n");
  EXPECT_EQ(DialError(kPptp, u"a.example", u"alice", u"secret"), "RasDial return error code");
  EXPECT_EQ(LastLine(), u"RasDial in Connect: Error 668");
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  EXPECT_EQ(DialError(kPptp, u"a.example", u"alice", u"secret"), "RasDial return error code");
}

// Lengths, in characters, of the address, user name and password to dial with; an empty message
// means the dial must go ahead.
struct TooLongCase {
  const char* name;
  std::size_t address, user, password;
  std::string message;
};

class TooLongText : public DialUpTest, public ::testing::WithParamInterface<TooLongCase> {};

// The limits are 128 characters for the address and 256 for the user name and the password. One
// character more is refused before any service call, and the refusal is logged with "Dial refused:
// ".
TEST_P(TooLongText, IsRefusedWholeBeforeAnythingIsWritten) {
  Start(kDevices);
  const TooLongCase& c = GetParam();
  EXPECT_EQ(DialError(kPptp, std::u16string(c.address, u'a'), std::u16string(c.user, u'u'),
                      std::u16string(c.password, u'p')),
            c.message);
  // At the limits the dial goes ahead, and the stored user name and password keep every character.
  if (c.message.empty()) {
    ASSERT_TRUE(DialEnded());
    const std::optional<RasDialParams> stored = ras_->StoredDialParams(u"Quelin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(RasTextView<kRasMaxPassword>(stored->szPassword).size(), c.password);
    EXPECT_EQ(RasTextView<kRasMaxUserName>(stored->szUserName).size(), c.user);
  } else {
    EXPECT_EQ(LastLine(), u"Dial refused: " + std::u16string(c.message.begin(), c.message.end()));
    EXPECT_TRUE(ras_->Calls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TooLongText,
    ::testing::Values(
        TooLongCase{"AllAtTheirLimits", 128, 256, 256, ""},
        TooLongCase{"Address", 129, 5, 5, "The server address is longer than 128 characters."},
        TooLongCase{"UserName", 10, 257, 5, "The user name is longer than 256 characters."},
        TooLongCase{"Password", 10, 5, 257, "The password is longer than 256 characters."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hang-up and drop ---------------------------------------------------------------------------

TEST_F(DialUpTest, HangUpWithoutAConnectionOnlyLogsItsTwoLines) {
  // With no handle, HangUp makes no service call at all.
  Start(kDevices);
  dialUp_->HangUp();
  EXPECT_EQ(log_.Messages(), (Lines{u"Disconnect starting", u"Disconnect ending: ok"}));
  EXPECT_TRUE(ras_->Calls().empty());
}

TEST_F(DialUpTest, HangUpOfAConnectedTunnelReturnsOnceItIsGone) {
  // The hang-up completes after five status queries, so HangUp returns within its bound.
  Start(kDevices + "hangup after 5 queries\n");
  ASSERT_TRUE(Dial(kPptp));
  ASSERT_TRUE(DialEnded());
  const RasHandle handle = dialUp_->hRasConn.load();
  // Drops the dial's lines so that only the hang-up's lines are compared.
  log_.Restart();
  dialUp_->HangUp();
  EXPECT_EQ(log_.Messages(), (Lines{u"Disconnect starting", u"Disconnect ending: ok"}));
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  RasConnStatus status{};
  status.dwSize = kRasConnStatusSize;
  EXPECT_EQ(ras_->GetConnectStatus(handle, status), kErrorInvalidHandle);
}

TEST_F(DialUpTest, AHangUpThatNeverCompletesEndsAtTheBound) {
  // The hang-up never completes: HangUp waits at least the 150 ms bound, logs that it goes on,
  // ends "timed out", and still clears the handle.
  Start(kDevices + "hangup never\n", 150ms);
  ASSERT_TRUE(Dial(kPptp));
  ASSERT_TRUE(DialEnded());
  log_.Restart();
  const auto start = std::chrono::steady_clock::now();
  dialUp_->HangUp();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(log_.Messages(), (Lines{u"Disconnect starting",
                                    u"Hang-up not complete after 150 ms; going on without waiting",
                                    u"Disconnect ending: timed out"}));
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
}

// The hang-up that a failed dial sets off is bounded too, and the failure is still handed on once.
TEST_F(DialUpTest, AFailedDialWhoseHangUpNeverCompletesStillReportsTheFailure) {
  Start(kDevices + kRejectedPassword + "hangup never\n", 150ms);
  ASSERT_TRUE(Dial(kPptp));
  ASSERT_TRUE(DialEnded());
  EXPECT_TRUE(log_.Contains(u"Hang-up not complete after 150 ms; going on without waiting"));
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  std::lock_guard lock(window_.mutex);
  EXPECT_EQ(window_.failures.size(), 1u);
}

TEST_F(DialUpTest, HangUpWhileDiallingStopsTheDialBeforeItReportsMore) {
  // The dial is slowed by "dialdelay 50", and HangUp comes 75 ms in, before Connected. Afterwards
  // no memo line or connected event arrives in the next 200 ms.
  Start(kDevices +
        "dialdelay 50\ndial OpenPort\ndial PortOpened\ndial ConnectDevice\n"
        "dial DeviceConnected\ndial Authenticate\ndial Connected\n");
  ASSERT_TRUE(Dial(kPptp));
  std::this_thread::sleep_for(75ms);
  dialUp_->HangUp();
  std::size_t reported = 0;
  {
    std::lock_guard lock(window_.mutex);
    reported = window_.memo.size();
  }
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(window_.mutex);
  EXPECT_EQ(window_.memo.size(), reported);
  EXPECT_EQ(window_.connected, 0);
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
}

// `drop` is the scenario line, and `queriesStillUp` is how many CheckDropped calls still see the
// connection up before the drop shows.
struct DropCase {
  const char* name;
  std::string drop;
  int queriesStillUp;
};

class DropWatch : public DialUpTest, public ::testing::WithParamInterface<DropCase> {};

// Once the drop is seen the handle is cleared, and every later call keeps answering true.
TEST_P(DropWatch, SeesTheConnectionGoAndClearsTheHandle) {
  Start(kDevices + GetParam().drop);
  ASSERT_TRUE(Dial(kPptp));
  ASSERT_TRUE(DialEnded());
  for (int i = 0; i < GetParam().queriesStillUp; ++i)
    ASSERT_FALSE(dialUp_->CheckDropped()) << i;
  EXPECT_TRUE(dialUp_->CheckDropped());
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  // With no handle left, the next tick is told there is no such connection.
  EXPECT_TRUE(dialUp_->CheckDropped());
}

// Whether the connection turns disconnected after two queries or is gone after three, each counts
// as a drop. "drop after 0 seconds" shows on the first check.
INSTANTIATE_TEST_SUITE_P(Drops, DropWatch,
                         ::testing::Values(DropCase{"Disconnected", "drop after 2 queries\n", 2},
                                           DropCase{"Gone", "drop after 3 queries gone\n", 3},
                                           DropCase{"AtOnce", "drop after 0 seconds\n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelin
