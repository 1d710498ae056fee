// The dial-up service over a real NetworkManager (tests/support/nm_rig.h), driven as the client
// drives it: through the dial-up tunnel (StartDial, the dial's events, HangUp, the drop watch)
// and the program entry's check for a connection already up. Needs root and NetworkManager;
// skipped with the reason otherwise.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/program_entry.h"
#include "catalogue/text.h"
#include "dialup/dial_records.h"
#include "dialup/dial_up.h"
#include "platform/nm_connection_settings.h"
#include "platform/ras_backend.h"
#include "platform/ras_devices.h"
#include "platform/ras_networkmanager.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/nm_rig.h"
#include "tests/support/recording_dialogs.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::NmRig;
using testing::NmStandIn;
using testing::ReadFile;
using testing::RecordingDialogs;

constexpr char16_t kPresharedKey[] = u"QKEYS";
const NmStandIn kStandIn{"alice", "right horse", "10.216.0.2", "slow horse"};

// What the dial hands to the window, kept for the test, with the thread it came on.
struct DialRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> lines;
  bool connected = false;
  bool failed = false;
  std::u16string failure;
  std::thread::id thread;

  DialUpEvents Events() {
    return {[this](std::u16string line) {
              std::lock_guard lock(mutex);
              lines.push_back(std::move(line));
              thread = std::this_thread::get_id();
              changed.notify_all();
            },
            [this] {
              std::lock_guard lock(mutex);
              connected = true;
              changed.notify_all();
            },
            [this](std::u16string text, std::uint32_t) {
              std::lock_guard lock(mutex);
              failed = true;
              failure = std::move(text);
              changed.notify_all();
            }};
  }
  // True when `line` came within the bound.
  bool WaitForLine(std::u16string_view line, std::chrono::seconds bound = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, bound, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  // True when the dial ended (connected or failed) within the bound.
  bool WaitForEnd(std::chrono::seconds bound = 20s) {
    std::unique_lock lock(mutex);
    // The connected event comes before its status line; wait for both.
    return changed.wait_for(lock, bound, [&] {
      return failed || (connected && !lines.empty() && lines.back() == u"Connected: Ok");
    });
  }
};

QString Q(const char* text) {
  return QString::fromLatin1(text);
}

// A connection of the test's own to the rig's bus.
QDBusConnection TestBus(const NmRig& rig) {
  RegisterNmDBusTypes();
  return QDBusConnection::connectToBus(QString::fromStdString(rig.BusAddress()), Q("test"));
}

// The object path of NetworkManager's "Quelin" connection.
QString QuelinPath(const NmRig& rig) {
  QString path;
  std::istringstream lines(rig.Nmcli({"-g", "NAME,DBUS-PATH", "connection", "show"}));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Quelin:"))
      path = QString::fromStdString(line.substr(7));
  }
  return path;
}

// The "Quelin" connection's settings as NetworkManager reports them over D-Bus.
NmSettings ReadBackQuelin(const NmRig& rig) {
  QDBusConnection bus = TestBus(rig);
  const QString path = QuelinPath(rig);
  const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
      Q("org.freedesktop.NetworkManager"), path,
      Q("org.freedesktop.NetworkManager.Settings.Connection"), Q("GetSettings")));
  return NmSettingsFromReply(reply.arguments().value(0));
}

// The dial-up service over a rig, and the client's dial-up tunnel over the service.
class OverNetworkManager : public ::testing::Test {
 protected:
  void Open(std::unique_ptr<NmRig> rig) {
    rig_ = std::move(rig);
    ras_ = std::make_unique<NetworkManagerRas>(rig_->RasOptions());
  }
  // Starts the dial-up tunnel's PPTP dial of the rig's peer as alice with `password`.
  bool StartDial(std::u16string_view password) {
    dialUp_ = std::make_unique<TDialUp>(*ras_, dialogs_, DialUpSettings{kPresharedKey, 5s},
                                        record_.Events());
    return dialUp_->StartDial(u"PPTP", u"10.215.0.1", u"alice", password);
  }
  LogCapture log_;
  std::unique_ptr<NmRig> rig_;
  std::unique_ptr<NetworkManagerRas> ras_;
  RecordingDialogs dialogs_;
  DialRecord record_;
  std::unique_ptr<TDialUp> dialUp_;
};

class RealPlugins : public OverNetworkManager {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(NmRig::MissingPrerequisite());
    SKIP_WITHOUT(NmRig::MissingRealPlugins());
    Open(std::make_unique<NmRig>());
  }
};

TEST_F(RealPlugins, ListsOneVpnDevicePerPluginThatTheDeviceChoiceFinds) {
  std::vector<RasDevice> devices;
  ASSERT_EQ(ReadRasDevices(*ras_, devices), kRasSuccess);
  EXPECT_EQ(devices, (std::vector<RasDevice>{{u"vpn", u"NetworkManager pptp"},
                                             {u"vpn", u"NetworkManager l2tp"}}));
}

// What the records of a dial for one protocol become in NetworkManager's connection.
struct WrittenConnection {
  std::u16string_view protocol;
  std::u16string_view device;
  std::u16string_view gateway;
  std::u16string_view user;
  const char* serviceType;
  std::vector<std::pair<const char*, const char*>> data;  // vpn.data it holds
  std::vector<const char*> absent;                        // vpn.data keys it lacks
};

TEST_F(RealPlugins, WritesTheConnectionInPlaceOwnedByTheUserWithoutSecretsOnDisk) {
  // The records a dial writes, first for L2TP, then for PPTP to another server: the one
  // connection is rewritten in place.
  const std::vector<WrittenConnection> writes{
      {kL2tp,
       u"NetworkManager l2tp",
       u"10.215.0.1",
       u"alice",
       "org.freedesktop.NetworkManager.l2tp",
       {{"gateway", "10.215.0.1"},
        {"user", "alice"},
        {"ipsec-enabled", "yes"},
        {"ipsec-psk-flags", "1"},  // agent-owned
        {"password-flags", "1"},
        {"refuse-pap", "yes"}},
       {}},
      {kPptp,
       u"NetworkManager pptp",
       u"10.215.0.9",
       u"bob",
       "org.freedesktop.NetworkManager.pptp",
       {{"gateway", "10.215.0.9"}, {"user", "bob"}, {"require-mppe-128", "yes"}},
       {"ipsec-enabled"}},
  };
  QVariant firstUuid;
  for (const WrittenConnection& write : writes) {
    SCOPED_TRACE(write.serviceType);
    ASSERT_EQ(ras_->SetEntryProperties(
                  kDialUpEntryName,
                  MakeEntry(write.protocol, {u"vpn", std::u16string(write.device)}, write.gateway)),
              kRasSuccess);
    if (write.protocol == kL2tp) {
      ASSERT_EQ(ras_->SetCredentials(kDialUpEntryName, MakePresharedKey(kPresharedKey), false),
                kRasSuccess);
    }
    ASSERT_EQ(ras_->SetEntryDialParams(MakeDialParams(write.user, u"first secret"), false),
              kRasSuccess);
    const NmSettings settings = ReadBackQuelin(*rig_);
    const NmStringMap data = NmVpnData(settings);
    EXPECT_EQ(NmServiceType(settings), Q(write.serviceType));
    for (const auto& [key, value] : write.data)
      EXPECT_EQ(data.value(Q(key)), Q(value)) << key;
    for (const char* key : write.absent)
      EXPECT_FALSE(data.contains(Q(key))) << key;
    EXPECT_TRUE(NmOwnedBy(settings, QString::fromStdString(DesktopUserName())));
    const QVariant uuid = settings[Q("connection")][Q("uuid")];
    if (!firstUuid.isValid())
      firstUuid = uuid;
    EXPECT_EQ(uuid, firstUuid) << "a new connection instead of the one rewritten";
  }
  const std::string names = rig_->Nmcli({"-g", "NAME", "connection", "show"});
  EXPECT_EQ(names.find("Quelin"), names.rfind("Quelin")) << names;

  for (const auto& keyfile : std::filesystem::directory_iterator(rig_->KeyfileFolder())) {
    const std::string text = ReadFile(keyfile.path());
    EXPECT_EQ(text.find("secret"), std::string::npos) << keyfile.path();
    EXPECT_EQ(text.find("QKEYS"), std::string::npos) << keyfile.path();
  }
}

TEST_F(RealPlugins, AFailingPptpDialEndsInTheFailurePathWithItsText) {
  // No kernel PPP here: the plugin's pppd cannot start.
  ASSERT_TRUE(StartDial(u"secret"));
  ASSERT_TRUE(record_.WaitForEnd());
  {
    std::lock_guard lock(record_.mutex);
    ASSERT_TRUE(record_.failed);
    EXPECT_FALSE(record_.connected);
    EXPECT_EQ(record_.lines.front(), u"OpenPort: Ok");
    EXPECT_NE(record_.failure.find(u": "), std::u16string::npos);
    EXPECT_EQ(record_.failure.find(u"Dial-up error"), std::u16string::npos)
        << "a failure reason without a text";
  }
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
}

// Left to choose, the client takes NetworkManager while it is on the system bus with the real
// plugins installed, and no dial-up service once it has left.
TEST_F(RealPlugins, IsTheChosenServiceWhileNetworkManagerIsOnTheSystemBus) {
  unsetenv(kRasBackendVariable);
  unsetenv(kRasScenarioVariable);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", rig_->BusAddress().c_str(), 1);
  EXPECT_TRUE(ChooseRasBackend().description.starts_with("networkmanager ("));

  rig_->StopNetworkManager(SIGTERM);
  std::string chosen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    chosen = ChooseRasBackend().description;
  } while (chosen != "none (NetworkManager is not running)" &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(chosen, "none (NetworkManager is not running)");
}

class StandInPlugin : public OverNetworkManager {
 protected:
  void SetUp() override {
    SKIP_WITHOUT(NmRig::MissingPrerequisite());
    Open(std::make_unique<NmRig>(kStandIn));
  }
};

// The status lines of a dial up to the plugin's login (NetworkManager's CONNECT), then `more`.
std::vector<std::u16string> LinesToAuthenticateThen(std::initializer_list<std::u16string> more) {
  std::vector<std::u16string> lines{
      u"OpenPort: Ok",        u"PortOpened: Ok",          u"ConnectDevice: Ok",
      u"DeviceConnected: Ok", u"AllDevicesConnected: Ok", u"Authenticate: Ok"};
  lines.insert(lines.end(), more);
  return lines;
}

// A dial through the stand-in to its end, by the password given.
struct DialOutcome {
  const char* name;
  std::u16string_view password;
  std::vector<std::u16string> lines;  // every status line, in order; a failure's last
  bool connected;
  std::u16string_view tunnelAddress;
};

void PrintTo(const DialOutcome& outcome, std::ostream* out) {
  *out << outcome.name;
}

class DialOutcomes : public StandInPlugin, public ::testing::WithParamInterface<DialOutcome> {};

TEST_P(DialOutcomes, ReportEveryStateOnTheServiceThreadAndEndAsNetworkManagerSays) {
  const DialOutcome& outcome = GetParam();
  ASSERT_TRUE(StartDial(outcome.password));
  ASSERT_TRUE(record_.WaitForEnd());
  {
    std::lock_guard lock(record_.mutex);
    EXPECT_EQ(record_.lines, outcome.lines);
    EXPECT_EQ(record_.connected, outcome.connected);
    EXPECT_EQ(record_.failure, outcome.connected ? u"" : outcome.lines.back());
    EXPECT_NE(record_.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(dialUp_->hRasConn.load() != 0, outcome.connected);
  EXPECT_EQ(dialUp_->TunnelAddress(), outcome.tunnelAddress);
  // The password reached the plugin through the client's secret agent, never NetworkManager's
  // files.
  const std::string password = ToUtf8(outcome.password);
  const std::vector<std::string> calls = rig_->PluginCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "Connect gateway=10.215.0.1 user=alice password=" + password),
            calls.end());
  for (const auto& keyfile : std::filesystem::directory_iterator(rig_->KeyfileFolder()))
    EXPECT_EQ(ReadFile(keyfile.path()).find(password), std::string::npos) << keyfile.path();
}

INSTANTIATE_TEST_SUITE_P(
    Logins, DialOutcomes,
    ::testing::Values(
        DialOutcome{
            "RightPassword", u"right horse",
            LinesToAuthenticateThen({u"Authenticated: Ok", u"Projected: Ok", u"Connected: Ok"}),
            true, u"10.216.0.2"},
        DialOutcome{"WrongPassword", u"wrong horse",
                    LinesToAuthenticateThen(
                        {u"Authenticate: The remote connection was denied because the user name "
                         u"and password combination you provided is not recognized, or the "
                         u"selected authentication protocol is not permitted on the remote "
                         u"access server."}),
                    false, u""}),
    [](const ::testing::TestParamInfo<DialOutcome>& info) { return info.param.name; });

TEST_F(StandInPlugin, TheSecretAgentAnswersNoOneButNetworkManager) {
  ASSERT_TRUE(StartDial(u"right horse"));
  ASSERT_TRUE(record_.WaitForEnd());
  // Another program on the bus asks every name for the connection's secrets, as NetworkManager
  // would.
  QDBusConnection bus = TestBus(*rig_);
  const QString path = QuelinPath(*rig_);
  const QStringList names =
      bus.call(QDBusMessage::createMethodCall(Q("org.freedesktop.DBus"), Q("/org/freedesktop/DBus"),
                                              Q("org.freedesktop.DBus"), Q("ListNames")))
          .arguments()
          .value(0)
          .toStringList();
  int agents = 0;
  for (const QString& name : names) {
    if (!name.startsWith(QLatin1Char(':')) || name == bus.baseService())
      continue;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        name, Q("/org/freedesktop/NetworkManager/SecretAgent"),
        Q("org.freedesktop.NetworkManager.SecretAgent"), Q("GetSecrets"));
    ask << QVariant::fromValue(NmSettings{}) << QVariant::fromValue(QDBusObjectPath(path))
        << Q("vpn") << QStringList{} << 0u;
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
    agents += reply.errorName() == Q("org.freedesktop.NetworkManager.SecretAgent.NoSecrets");
    EXPECT_NE(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString();
  }
  EXPECT_EQ(agents, 1) << "the client's agent answered no one";
}

TEST_F(StandInPlugin, HangUpTakesTheConnectionDown) {
  ASSERT_TRUE(StartDial(u"right horse"));
  ASSERT_TRUE(record_.WaitForEnd());
  const RasHandle handle = dialUp_->hRasConn.load();
  dialUp_->HangUp();
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  RasConnStatus status{};
  status.dwSize = kRasConnStatusSize;
  EXPECT_EQ(ras_->GetConnectStatus(handle, status), kErrorInvalidHandle);
  EXPECT_EQ(rig_->Nmcli({"-g", "NAME", "connection", "show", "--active"}).find("Quelin"),
            std::string::npos);
  EXPECT_EQ(log_.Messages().back(), u"Disconnect ending: ok");
}

TEST_F(StandInPlugin, NetworkManagerStoppingIsADropSeenWithinASecond) {
  ASSERT_TRUE(StartDial(u"right horse"));
  ASSERT_TRUE(record_.WaitForEnd());
  ASSERT_FALSE(dialUp_->CheckDropped());
  rig_->StopNetworkManager(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() - stopped < 1s) {
    dropped = dialUp_->CheckDropped();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
  // Nothing waits for the service that is gone.
  dialUp_->HangUp();
  EXPECT_EQ(log_.Messages().back(), u"Disconnect ending: ok");
}

// NetworkManager or the bus it is on goes away while a dial waits for it: the dial fails at once
// instead of waiting for a word that cannot come.
struct ServiceLoss {
  const char* name;
  void (*end)(NmRig& rig);
};

void PrintTo(const ServiceLoss& loss, std::ostream* out) {
  *out << loss.name;
}

class ServiceLostMidDial : public StandInPlugin,
                           public ::testing::WithParamInterface<ServiceLoss> {};

TEST_P(ServiceLostMidDial, FailsTheDialWithTheServicesError) {
  ASSERT_TRUE(StartDial(u"slow horse"));
  // From here on the plugin holds the dial.
  ASSERT_TRUE(record_.WaitForLine(u"Authenticate: Ok"));
  GetParam().end(*rig_);
  ASSERT_TRUE(record_.WaitForEnd(5s)) << "the dial still waits";
  {
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.failed);
    EXPECT_EQ(record_.lines,
              LinesToAuthenticateThen(
                  {u"Authenticate: NetworkManager is not running or stopped during the dial."}));
    EXPECT_EQ(record_.failure, record_.lines.back());
  }
  EXPECT_EQ(dialUp_->hRasConn.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ServiceLostMidDial,
    ::testing::Values(ServiceLoss{"NetworkManagerKilled",
                                  [](NmRig& rig) { rig.StopNetworkManager(SIGKILL); }},
                      ServiceLoss{"BusKilled", [](NmRig& rig) { rig.StopBus(SIGKILL); }}),
    [](const ::testing::TestParamInfo<ServiceLoss>& info) { return info.param.name; });

TEST_F(StandInPlugin, AQuelinConnectionBroughtUpOutsideTheClientRefusesTheStart) {
  ASSERT_EQ(
      ras_->SetEntryProperties(kDialUpEntryName,
                               MakeEntry(kPptp, {u"vpn", u"NetworkManager pptp"}, u"10.215.0.1")),
      kRasSuccess);
  ras_.reset();
  // The connection the client wrote, given a user name and a stored password and brought up with
  // nmcli.
  rig_->Nmcli({"connection", "modify", "Quelin", "vpn.data",
               "gateway=10.215.0.1, user=alice, password-flags=0", "vpn.secrets",
               "password=right horse"});
  rig_->Nmcli({"connection", "up", "Quelin"});

  NetworkManagerRas fresh(rig_->RasOptions());
  EXPECT_TRUE(TestConnection(fresh));
  bool windowRan = false;
  ProgramEntry(
      dialogs_, [&] { return std::make_unique<NetworkManagerRas>(rig_->RasOptions()); },
      [&](IRas&) { windowRan = true; });
  EXPECT_FALSE(windowRan);
  EXPECT_EQ(dialogs_.Boxes().back().text, "Connection already exist");
}

// Whether anything of the rig is left: a namespace of its name, a process naming its folder.
bool RigLeftBehind(const std::string& name, const std::filesystem::path& folder) {
  const std::string namespaces = testing::RunChecked({"/usr/sbin/ip", "netns", "list"});
  std::istringstream lines(namespaces);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + "n") || line.starts_with(name + "p"))
      return true;
  }
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    if (ReadFile(process.path() / "cmdline").find(folder.string() + "/") != std::string::npos)
      return true;
  }
  return false;
}

constexpr const char* kRigChildVariable = "QUELIN_NM_RIG_CHILD";

// A test process killed with its rig up runs no destructor: the rig's guard brings it down.
TEST(NmRigGuard, TheRigOfAKilledTestIsBroughtDown) {
  if (std::getenv(kRigChildVariable) != nullptr) {
    // The killed test: this program again, run by the case below.
    NmRig rig;
    std::printf("rig: %s %s\n", rig.Name().c_str(), rig.KeyfileFolder().parent_path().c_str());
    std::fflush(stdout);
    std::raise(SIGKILL);
  }
  SKIP_WITHOUT(NmRig::MissingPrerequisite());
  const testing::CommandResult child =
      testing::Run({"/usr/bin/env", std::string(kRigChildVariable) + "=1",
                    std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=NmRigGuard.TheRigOfAKilledTestIsBroughtDown"});
  // Its own line among the test program's.
  const std::size_t said = child.output.find("rig: ");
  ASSERT_NE(said, std::string::npos) << child.output;
  std::istringstream rig(child.output.substr(said + 5));
  std::string name;
  std::filesystem::path folder;
  rig >> name >> folder;
  ASSERT_TRUE(name.starts_with("qn") && !folder.empty()) << child.output;
  const auto killed = std::chrono::steady_clock::now();
  while (RigLeftBehind(name, folder) && std::chrono::steady_clock::now() - killed < 20s)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(RigLeftBehind(name, folder)) << name << " " << folder;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quelin
