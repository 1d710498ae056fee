// The parts of the NetworkManager dial-up service that need no NetworkManager: which plugins it
// offers as devices, how NetworkManager's VPN states and failure reasons read as a dial, and the
// connection written for an entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dialup/dial_records.h"
#include "platform/nm_connection_settings.h"
#include "platform/nm_dial_progress.h"
#include "platform/nm_vpn_plugins.h"
#include "platform/ras_states.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using testing::TempDir;

QString Q(const char* text) {
  return QString::fromLatin1(text);
}

void WriteNameFile(const std::filesystem::path& file, const std::string& service,
                   const std::string& program) {
  std::ofstream(file) << "[VPN Connection]\nname=x\nservice=" << service << "\nprogram=" << program
                      << "\n\n[GNOME]\nservice=not.this.one\n";
}

// The usr folder offers L2TP and OpenVPN; etc repeats L2TP and adds PPTP, whose program path does
// not exist; a third folder that does not exist is also searched.
TEST(NmVpnPlugins, OnlyInstalledPptpAndL2tpPluginsBecomeDevicesTheChoiceFinds) {
  TempDir usr;
  TempDir etc;
  WriteNameFile(usr / "nm-l2tp-service.name", kNmL2tpService, "/bin/true");
  WriteNameFile(usr / "nm-openvpn-service.name", "org.freedesktop.NetworkManager.openvpn",
                "/bin/true");
  // Named again in the second folder, and once with its program gone.
  WriteNameFile(etc / "nm-l2tp-service.name", kNmL2tpService, "/bin/true");
  WriteNameFile(etc / "nm-pptp-service.name", kNmPptpService, (usr / "gone").string());
  std::vector<NmVpnPlugin> plugins = FindNmVpnPlugins({usr.path(), etc.path(), usr / "missing"});
  // Only one plugin is found: OpenVPN is not one of the two protocols, the second L2TP file adds
  // nothing, PPTP is dropped while its program is missing, and the absent folder is passed over.
  EXPECT_EQ(plugins, (std::vector<NmVpnPlugin>{{u"L2TP", kNmL2tpService}}));

  // Once the PPTP program exists, the same folders give two plugins.
  WriteNameFile(etc / "nm-pptp-service.name", kNmPptpService, "/bin/true");
  plugins = FindNmVpnPlugins({usr.path(), etc.path()});
  ASSERT_EQ(plugins.size(), 2u);
  std::vector<RasDevice> devices;
  for (const NmVpnPlugin& plugin : plugins)
    devices.push_back(NmVpnDevice(plugin));
  // Choosing PPTP finds plugins[0] and choosing L2TP finds plugins[1], so the PPTP plugin is
  // listed first; SSTP has no plugin, so no device is chosen.
  EXPECT_EQ(ChooseDevice(devices, kPptp), NmVpnDevice(plugins[0]));
  EXPECT_EQ(ChooseDevice(devices, kL2tp), NmVpnDevice(plugins[1]));
  EXPECT_EQ(ChooseDevice(devices, kSstp), std::nullopt);
}

struct ProgressCase {
  const char* name;
  std::vector<std::pair<NmVpnState, std::uint32_t>> states;
  std::vector<std::u16string> reported;  // state name, ": " and the error code when not 0
};

// Gives googletest the case's name to print.
void PrintTo(const ProgressCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class NmDialProgressCases : public ::testing::TestWithParam<ProgressCase> {};

// For example, a step at Authenticate with error 691 reads "Authenticate 691". Copying the digits
// one by one into a u16string works because std::to_string yields only ASCII.
std::u16string Describe(const RasDialStep& step) {
  std::u16string text(RasStateName(step.state));
  if (step.error != 0) {
    const std::string code = std::to_string(step.error);
    text += u" " + std::u16string(code.begin(), code.end());
  }
  return text;
}

// Steps from Accepted() come first, then the steps from each Reached call in order. Cases whose
// last entry is Disconnected show that a state arriving after the end adds nothing.
TEST_P(NmDialProgressCases, ReportsTheDialStatesInOrderAndStopsAtTheEnd) {
  NmDialProgress progress;
  std::vector<std::u16string> reported;
  for (const RasDialStep& step : progress.Accepted())
    reported.push_back(Describe(step));
  for (const auto& [state, reason] : GetParam().states) {
    for (const RasDialStep& step : progress.Reached(state, reason))
      reported.push_back(Describe(step));
  }
  EXPECT_EQ(reported, GetParam().reported);
}

// The nine states a whole dial reports. The OnlyActivated case shows that reaching Activated
// directly still reports all nine.
const std::vector<std::u16string> kWholeDial{
    u"OpenPort",     u"PortOpened",    u"ConnectDevice", u"DeviceConnected", u"AllDevicesConnected",
    u"Authenticate", u"Authenticated", u"Projected",     u"Connected"};

INSTANTIATE_TEST_SUITE_P(
    , NmDialProgressCases,
    ::testing::Values(
        // NetworkManager's own order with a plugin that succeeds: no PREPARE is signalled.
        ProgressCase{"Success",
                     {{NmVpnState::NeedAuth, 1},
                      {NmVpnState::Connect, 1},
                      {NmVpnState::IpConfigGet, 1},
                      {NmVpnState::Activated, 1},
                      {NmVpnState::Disconnected, 2}},
                     kWholeDial},
        ProgressCase{"OnlyActivated", {{NmVpnState::Activated, 1}}, kWholeDial},
        ProgressCase{"LoginFailed",
                     {{NmVpnState::NeedAuth, 1},
                      {NmVpnState::Connect, 1},
                      {NmVpnState::NeedAuth, 1},
                      {NmVpnState::Failed, 10},
                      {NmVpnState::Disconnected, 2}},
                     {u"OpenPort", u"PortOpened", u"ConnectDevice", u"DeviceConnected",
                      u"AllDevicesConnected", u"Authenticate", u"Authenticate 691"}},
        // The real pptp plugin without kernel PPP.
        ProgressCase{"PluginGaveUp",
                     {{NmVpnState::NeedAuth, 1},
                      {NmVpnState::Connect, 1},
                      {NmVpnState::Failed, 0},
                      {NmVpnState::Disconnected, 4}},
                     {u"OpenPort", u"PortOpened", u"ConnectDevice", u"DeviceConnected",
                      u"AllDevicesConnected", u"Authenticate", u"Authenticate 800"}},
        ProgressCase{"NoSecrets",
                     {{NmVpnState::NeedAuth, 1}, {NmVpnState::Failed, 9}},
                     {u"OpenPort", u"PortOpened", u"ConnectDevice", u"ConnectDevice 703"}},
        ProgressCase{
            "TakenDownByAUser", {{NmVpnState::Disconnected, 2}}, {u"OpenPort", u"OpenPort 631"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ended reports state 0 with the error it was given. After that the progress is finished, so even
// Activated reports nothing.
TEST(NmDialProgress, AnActivationThatNeverStartedFailsAtOpenPort) {
  NmDialProgress progress;
  EXPECT_EQ(progress.Ended(kRasServiceNotRunning),
            (std::vector<RasDialStep>{{0, kRasServiceNotRunning}}));
  EXPECT_TRUE(progress.Finished());
  EXPECT_TRUE(progress.Reached(NmVpnState::Activated, 1).empty());
}

// Reasons 0 through 20 must each map to a nonzero error that has text. An error number with no
// meaning, such as 12345, gets empty text.
TEST(NmErrors, EveryFailureReasonHasAnErrorWithAText) {
  // NMVpnConnectionStateReason runs from 0 to 11; later ones may come from newer versions.
  for (std::uint32_t reason = 0; reason <= 20; ++reason) {
    const std::uint32_t error = NmFailureError(reason);
    EXPECT_NE(error, 0u) << reason;
    EXPECT_FALSE(NmErrorText(error).empty()) << "reason " << reason << ", error " << error;
  }
  EXPECT_NE(NmFailureError(10), NmFailureError(6));  // a login failure is not a time-out
  EXPECT_TRUE(NmErrorText(12345).empty());
}

TEST(NmEntrySettings, TheEntryOfEachProtocolBecomesItsPluginsConnection) {
  const NmVpnPlugin pptp{u"PPTP", kNmPptpService};
  const NmVpnPlugin l2tp{u"L2TP", kNmL2tpService};
  // The owner name "alice" is passed to MakeNmEntrySettings.
  const NmSettings first = MakeNmEntrySettings(
      {}, u"Quelin", MakeEntry(kPptp, NmVpnDevice(pptp), u"203.0.113.7"), pptp, Q("alice"));
  EXPECT_EQ(NmConnectionId(first), Q("Quelin"));
  EXPECT_TRUE(NmOwnedBy(first, Q("alice")));
  // Ownership needs the whole name: the prefix "al" does not match.
  EXPECT_FALSE(NmOwnedBy(first, Q("al")));
  EXPECT_EQ(first[Q("connection")][Q("autoconnect")], QVariant(false));
  EXPECT_EQ(first[Q("ipv4")][Q("never-default")], QVariant(false));  // the tunnel is the route
  NmStringMap data = NmVpnData(first);
  EXPECT_EQ(data[Q("gateway")], Q("203.0.113.7"));
  // Password flags of 1 go with the password itself being absent from the connection data.
  EXPECT_EQ(data[Q("password-flags")], Q("1"));
  EXPECT_EQ(data[Q("require-mppe-128")], Q("yes"));
  for (const char* refused : {"refuse-pap", "refuse-chap", "refuse-eap", "refuse-mschap"})
    EXPECT_EQ(data[Q(refused)], Q("yes")) << refused;
  // A PPTP entry sets no IPsec keys.
  EXPECT_FALSE(data.contains(Q("ipsec-enabled")));
  EXPECT_FALSE(data.contains(Q("password")));

  // The same connection rewritten for L2TP keeps its UUID and the user name set with the dial.
  const NmSettings named = WithNmUserName(first, u"alice");
  const NmSettings second = MakeNmEntrySettings(
      named, u"Quelin", MakeEntry(kL2tp, NmVpnDevice(l2tp), u"203.0.113.8"), l2tp, Q("alice"));
  EXPECT_EQ(second[Q("connection")][Q("uuid")], first[Q("connection")][Q("uuid")]);
  data = NmVpnData(second);
  EXPECT_EQ(NmServiceType(second), QString::fromLatin1(kNmL2tpService));
  EXPECT_EQ(data[Q("user")], Q("alice"));
  EXPECT_EQ(data[Q("ipsec-enabled")], Q("yes"));
  EXPECT_EQ(data[Q("ipsec-psk-flags")], Q("1"));
  // Switching the entry to L2TP adds the IPsec keys and drops the PPTP require-mppe key.
  EXPECT_FALSE(data.contains(Q("require-mppe")));
}

}  // namespace
}  // namespace quelin
