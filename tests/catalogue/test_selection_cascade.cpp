// The protocol, country, server and port lists narrowing each other, over lists in memory and
// profiles written by the test; then once over the window's own drop-down lists.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QVariant>

#include "app/combo_choice_list.h"
#include "app/sorted_combo.h"
#include "catalogue/profile_port.h"
#include "catalogue/selection_cascade.h"
#include "catalogue/server.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "tests/support/memory_choice_list.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using Texts = std::vector<std::u16string>;
using testing::MemoryChoiceList;

// Three cities, each with dial-up hosts and OpenVPN profiles; Sofia has two PPTP hosts.
const Texts kServers = {
    u"pptp;pptp-chi.quelin.example;United States;Chicago",
    u"l2tp;l2tp-chi.quelin.example;United States;Chicago",
    u"openvpn;chi.ovpn;United States;Chicago",
    u"openvpn;chi-tcp110.ovpn;United States;Chicago",
    u"pptp;pptp-sof.quelin.example;Bulgaria;Sofia",
    u"pptp;pptp-sof2.quelin.example;Bulgaria;Sofia",
    u"openvpn;sof.ovpn;Bulgaria;Sofia",
    u"openvpn;sof-tcp110.ovpn;Bulgaria;Sofia",
    u"pptp;pptp-ams.quelin.example;Netherlands;Amsterdam",
    u"openvpn;ams.ovpn;Netherlands;Amsterdam",
};

// Drives a SelectionCascade over four choice lists (protocol, port, country, server) and a
// ServerCatalogue, checking how each pick narrows the lists after it and what the remembered
// selection ends up holding. The fixture writes small OpenVPN profiles into a temporary folder.
// The cascade gets an OpenVPN record's port through a GetPort callback on that folder, so a
// profile rewritten during a test is seen on the next read. A test loads catalogue lines, may
// preset remembered(), picks a protocol, then may pick further and call the matching cb*Change.
// The last test repeats a run over Qt combo boxes on the offscreen platform.
class SelectionCascadeTest : public ::testing::Test {
 protected:
  // Writes a profile for each OpenVPN record in kServers and offers the protocols in the order
  // L2TP, PPTP, OpenVPN. Nothing is selected until a test calls ChooseProtocol.
  SelectionCascadeTest() {
    WriteProfile("chi.ovpn", "udp", "1194");
    WriteProfile("chi-tcp110.ovpn", "tcp", "110");
    WriteProfile("sof.ovpn", "udp", "1194");
    WriteProfile("sof-tcp110.ovpn", "tcp", "110");
    WriteProfile("ams.ovpn", "udp", "1194");
    for (const char16_t* protocol : {u"L2TP", u"PPTP", u"OpenVPN"})
      protocols_.Add(protocol, {});
  }

  // Writes a minimal client profile whose proto and remote lines carry the transport and the port.
  // Rewriting an existing name truncates the file. The temporary stream closes at the end of the
  // statement, so the file is complete before the cascade reads it.
  void WriteProfile(const std::string& name, const std::string& transport,
                    const std::string& port) {
    std::ofstream(profiles_ / name)
        << "client\ndev tun\nproto " << transport << "\nremote vpn.quelin.example " << port
        << "\nremote-cert-tls server\n";
  }
  // Each line is split at ';', made into a record and appended, so catalogue order follows line
  // order and repeated calls add to what is already loaded.
  void Load(const Texts& lines) {
    for (const std::u16string& line : lines)
      catalogue_.Append(MakeServer(*Split(line, u';')));
  }
  // As the protocol fill does once at start, and as a user's pick does later.
  void ChooseProtocol(const std::u16string& protocol) {
    // The pick comes before the callback because the cascade fills the lists after it from the
    // protocol list's current selection.
    protocols_.Pick(protocol);
    cascade_.cbProtocolChange();
  }
  RememberedSelection& remembered() { return cascade_.Remembered(); }

  testing::TempDir profiles_;
  ServerCatalogue catalogue_;
  MemoryChoiceList protocols_;
  // The port list keeps its entries sorted however they are added, which is why "Auto" can land
  // after a port such as "AH 1".
  MemoryChoiceList ports_{MemoryChoiceList::Order::kSorted};
  MemoryChoiceList countries_;
  MemoryChoiceList servers_;
  // The cascade holds the lists and the catalogue declared above it. Members are built in
  // declaration order, so these must stay declared before cascade_. The callback reads profiles_
  // through this.
  SelectionCascade cascade_{
      {protocols_, ports_, countries_, servers_},
      catalogue_,
      [this](const std::u16string& profile) { return GetPort(profile, profiles_.path()); }};
};

// With nothing remembered, the cascade takes the first entry of every list. Countries are sorted,
// and L2TP offers only Chicago. A dial-up protocol gives a single disabled "Auto" port and an
// empty remembered port, and the address is the host name. For OpenVPN, "TCP 110" sorts before
// "UDP 1194", so Sofia's TCP profile becomes the address.
TEST_F(SelectionCascadeTest, FirstStartSelectsTheFirstEntryOfEveryList) {
  struct Case {
    std::u16string protocol;
    Texts countries;
    Texts cities;
    Texts ports;
    bool portsEnabled;
    std::u16string port;
    std::u16string address;
  } const cases[] = {
      {u"PPTP",
       {u"Bulgaria", u"Netherlands", u"United States"},
       {u"Sofia"},
       {u"Auto"},
       false,
       u"",
       u"pptp-sof.quelin.example"},
      {u"L2TP",
       {u"United States"},
       {u"Chicago"},
       {u"Auto"},
       false,
       u"",
       u"l2tp-chi.quelin.example"},
      {u"OpenVPN",
       {u"Bulgaria", u"Netherlands", u"United States"},
       {u"Sofia"},
       {u"TCP 110", u"UDP 1194"},
       true,
       u"TCP 110",
       u"sof-tcp110.ovpn"},
  };
  Load(kServers);
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.protocol));
    // Both resets are needed per row: the ports list would otherwise keep the previous row's
    // entries, as the switching test shows.
    remembered() = {};
    ports_.Clear();
    ChooseProtocol(c.protocol);
    EXPECT_EQ(countries_.texts(), c.countries);
    EXPECT_EQ(countries_.Selected(), 0);
    EXPECT_EQ(servers_.texts(), c.cities);
    EXPECT_EQ(servers_.Selected(), 0);
    EXPECT_EQ(ports_.texts(), c.ports);
    EXPECT_EQ(ports_.Selected(), 0);
    EXPECT_EQ(ports_.enabled(), c.portsEnabled);
    EXPECT_EQ(remembered().selProtocol, c.protocol);
    EXPECT_EQ(remembered().selCountry, c.countries.front());
    EXPECT_EQ(remembered().selServer, c.cities.front());
    EXPECT_EQ(remembered().selPort, c.port);
    EXPECT_EQ(remembered().selAddress, c.address);
  }
}

// Each remembered text is found again only by exact, case-sensitive match, and otherwise the first
// entry is taken. When the country is gone, the saved city is still looked for in the first
// country, which finds Sofia in Bulgaria. For "udp 1194" the match fails, so the first sorted port
// "TCP 110" and its profile chi-tcp110.ovpn are taken. A dial-up choice leaves the saved port as
// it was.
TEST_F(SelectionCascadeTest, RememberedValuesAreSelectedAgainWhileTheyExist) {
  struct Case {
    const char* name;
    RememberedSelection saved;
    RememberedSelection shown;  // the remembered strings after the start
  } const cases[] = {
      {"all offered",
       {u"OpenVPN", u"United States", u"Chicago", u"UDP 1194", u""},
       {u"OpenVPN", u"United States", u"Chicago", u"UDP 1194", u"chi.ovpn"}},
      {"country gone: the saved city is looked for in the first country",
       {u"OpenVPN", u"France", u"Sofia", u"UDP 1194", u""},
       {u"OpenVPN", u"Bulgaria", u"Sofia", u"UDP 1194", u"sof.ovpn"}},
      {"city gone",
       {u"OpenVPN", u"Netherlands", u"Rotterdam", u"UDP 1194", u""},
       {u"OpenVPN", u"Netherlands", u"Amsterdam", u"UDP 1194", u"ams.ovpn"}},
      {"port gone",
       {u"OpenVPN", u"Netherlands", u"Amsterdam", u"TCP 110", u""},
       {u"OpenVPN", u"Netherlands", u"Amsterdam", u"UDP 1194", u"ams.ovpn"}},
      {"country differing in case is not found again",
       {u"OpenVPN", u"united states", u"Chicago", u"UDP 1194", u""},
       {u"OpenVPN", u"Bulgaria", u"Sofia", u"UDP 1194", u"sof.ovpn"}},
      {"city differing in case is not found again",
       {u"PPTP", u"United States", u"CHICAGO", u"", u""},
       {u"PPTP", u"United States", u"Chicago", u"", u"pptp-chi.quelin.example"}},
      {"port differing in case is not found again",
       {u"OpenVPN", u"United States", u"Chicago", u"udp 1194", u""},
       {u"OpenVPN", u"United States", u"Chicago", u"TCP 110", u"chi-tcp110.ovpn"}},
      {"a dial-up choice keeps the saved port",
       {u"PPTP", u"Netherlands", u"Amsterdam", u"TCP 110", u""},
       {u"PPTP", u"Netherlands", u"Amsterdam", u"TCP 110", u"pptp-ams.quelin.example"}},
  };
  Load(kServers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports_.Clear();
    remembered() = c.saved;
    ChooseProtocol(c.saved.selProtocol);
    const RememberedSelection& now = remembered();
    EXPECT_EQ(now.selCountry, c.shown.selCountry);
    EXPECT_EQ(now.selServer, c.shown.selServer);
    EXPECT_EQ(now.selPort, c.shown.selPort);
    EXPECT_EQ(now.selAddress, c.shown.selAddress);
    EXPECT_EQ(countries_.selectedText(), c.shown.selCountry);
    EXPECT_EQ(servers_.selectedText(), c.shown.selServer);
  }
}

// Sorting by code unit: GERMANY precedes Germany at index 1 ('E' 0x45 before 'e' 0x65). The sort
// then puts 'a' (0x61), then Ö (0xD6), then the Hangul text, which begins at 0xD55C. Cities are
// gathered for a country whatever its case, so either spelling lists Berlin and Munich. The
// remembered country is the list text last picked ("Germany"), not the record's spelling.
TEST_F(SelectionCascadeTest, CountriesDifferingInCaseAreListedApartAndShareTheirCities) {
  Load({
      u"pptp;berlin.quelin.example;Germany;Berlin",
      u"pptp;munich.quelin.example;GERMANY;Munich",
      u"pptp;graz.quelin.example;austria;Graz",
      u"pptp;wien.quelin.example;\u00D6sterreich;Wien",
      u"pptp;seoul.quelin.example;\uD55C\uAD6D;Seoul",
  });
  ChooseProtocol(u"PPTP");
  // Code unit order, unsigned: upper case first, then lower case, then beyond ASCII.
  EXPECT_EQ(countries_.texts(),
            (Texts{u"GERMANY", u"Germany", u"austria", u"\u00D6sterreich", u"\uD55C\uAD6D"}));

  for (const char16_t* country : {u"GERMANY", u"Germany"}) {
    countries_.Pick(country);
    cascade_.cbCountryChange();
    EXPECT_EQ(servers_.texts(), (Texts{u"Berlin", u"Munich"})) << ToUtf8(country);
  }
  servers_.Pick(u"Munich");
  cascade_.cbServerChange();
  EXPECT_EQ(remembered().selCountry, u"Germany");
  EXPECT_EQ(remembered().selAddress, u"munich.quelin.example");
}

// missing.ovpn has no file, so it gives no port. second.ovpn says "UDP", which still reads as "UDP
// 1194", so that port keeps the earlier record's profile, first.ovpn. The REYKJAVIK record counts
// for Reykjavik and adds "TCP 443", which sorts first.
TEST_F(SelectionCascadeTest, OnePortEntryPerPortCarryingTheEarlierProfile) {
  WriteProfile("first.ovpn", "udp", "1194");
  WriteProfile("second.ovpn", "UDP", "1194");
  WriteProfile("tcp.ovpn", "tcp", "443");
  Load({
      u"openvpn;missing.ovpn;Iceland;Reykjavik",
      u"openvpn;first.ovpn;Iceland;Reykjavik",
      u"openvpn;second.ovpn;Iceland;Reykjavik",
      // A city name differing in case: still one of this city's records.
      u"openvpn;tcp.ovpn;Iceland;REYKJAVIK",
  });
  remembered().selPort = u"UDP 1194";
  ChooseProtocol(u"OpenVPN");
  ASSERT_EQ(ports_.texts(), (Texts{u"TCP 443", u"UDP 1194"}));
  EXPECT_EQ(ports_.entries()[0].profile, u"tcp.ovpn");
  EXPECT_EQ(ports_.entries()[1].profile, u"first.ovpn");
  EXPECT_EQ(remembered().selAddress, u"first.ovpn");
}

// Moving to dial-up keeps the OpenVPN entries, adds "Auto", selects it and disables the list. The
// remembered port stays "UDP 1194", so returning to OpenVPN drops "Auto" again and re-selects that
// port and its profile.
TEST_F(SelectionCascadeTest, SwitchingBetweenOpenVpnAndDialUp) {
  Load(kServers);
  remembered() = {u"OpenVPN", u"United States", u"Chicago", u"", u""};
  ChooseProtocol(u"OpenVPN");
  ports_.Pick(u"UDP 1194");
  cascade_.cbPortChange();
  ASSERT_EQ(remembered().selAddress, u"chi.ovpn");

  ChooseProtocol(u"PPTP");
  EXPECT_FALSE(ports_.enabled());
  EXPECT_EQ(ports_.selectedText(), u"Auto");
  EXPECT_EQ(ports_.texts(), (Texts{u"Auto", u"TCP 110", u"UDP 1194"}));
  EXPECT_EQ(remembered().selPort, u"UDP 1194");
  EXPECT_EQ(remembered().selAddress, u"pptp-chi.quelin.example");

  ChooseProtocol(u"OpenVPN");
  EXPECT_TRUE(ports_.enabled());
  EXPECT_EQ(ports_.texts(), (Texts{u"TCP 110", u"UDP 1194"}));
  EXPECT_EQ(ports_.selectedText(), u"UDP 1194");
  EXPECT_EQ(remembered().selAddress, u"chi.ovpn");
}

// The profile's "ah" gives the port text "AH 1", which sorts before "Auto" ('H' 0x48 before 'u'
// 0x75). "Auto" is still selected because it is chosen by its text, not by its position in the
// list.
TEST_F(SelectionCascadeTest, AutoIsSelectedEvenWhereAPortSortsBeforeIt) {
  WriteProfile("odd.ovpn", "ah", "1");
  Load({u"openvpn;odd.ovpn;Chile;Arica", u"pptp;arica.quelin.example;Chile;Arica"});
  ChooseProtocol(u"OpenVPN");
  ChooseProtocol(u"PPTP");
  EXPECT_EQ(ports_.texts(), (Texts{u"AH 1", u"Auto"}));
  EXPECT_EQ(ports_.selectedText(), u"Auto");
}

// Varna's two profiles do not exist, so its port list is empty but stays enabled. The remembered
// port keeps Sofia's "TCP 110" while the address is cleared.
TEST_F(SelectionCascadeTest, CityWithoutReadableProfilesLeavesNoAddressToConnectTo) {
  Load(kServers);
  Load({u"pptp;pptp-varna.quelin.example;Bulgaria;Varna", u"openvpn;gone.ovpn;Bulgaria;Varna",
        u"openvpn;gone-tcp110.ovpn;Bulgaria;Varna"});
  remembered() = {u"OpenVPN", u"Bulgaria", u"Sofia", u"", u""};
  ChooseProtocol(u"OpenVPN");
  ASSERT_EQ(remembered().selAddress, u"sof-tcp110.ovpn");

  servers_.Pick(u"Varna");
  cascade_.cbServerChange();
  EXPECT_TRUE(ports_.texts().empty());
  EXPECT_TRUE(ports_.enabled());
  EXPECT_EQ(remembered().selServer, u"Varna");
  EXPECT_EQ(remembered().selPort, u"TCP 110");
  // Sofia's profile would connect to a city the user did not choose.
  EXPECT_EQ(remembered().selAddress, u"");

  // Coming from a dial-up choice, the host name must not be taken for a profile either.
  ChooseProtocol(u"PPTP");
  ASSERT_EQ(remembered().selAddress, u"pptp-varna.quelin.example");
  ChooseProtocol(u"OpenVPN");
  EXPECT_EQ(servers_.selectedText(), u"Varna");
  EXPECT_TRUE(ports_.texts().empty());
  EXPECT_TRUE(ports_.enabled());
  EXPECT_EQ(remembered().selAddress, u"");
}

// No pick is made: cbServerChange alone reads sof.ovpn again, and the old "UDP 1194" entry is
// replaced, so port results are neither cached nor kept across refills.
TEST_F(SelectionCascadeTest, ProfilesAreReadAgainOnEveryServerChoice) {
  Load(kServers);
  ChooseProtocol(u"OpenVPN");
  WriteProfile("sof.ovpn", "udp", "53");
  cascade_.cbServerChange();
  EXPECT_EQ(ports_.texts(), (Texts{u"TCP 110", u"UDP 53"}));
}

// Sets the offscreen platform only when none is set, so no display is needed. The QApplication is
// built once per process on the first call and kept. argc and argv are static because QApplication
// needs them to stay valid for its whole life.
QApplication& OffscreenApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_selection_cascade";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

// The window's lists: changes from code raise no change signal, the port list stays sorted with
// its profile names attached, and closing releases them.
TEST_F(SelectionCascadeTest, WindowListsRaiseNoChangeFromCode) {
  // A QApplication must exist before any widget is made.
  OffscreenApplication();
  QComboBox protocolBox, portBox, countryBox, serverBox;
  // After this the box orders its own items, which is how "Auto", added last, ends up at index 0.
  KeepSorted(portBox);
  int changes = 0;
  // Counts index changes on all four boxes. The final zero shows that neither ComboChoiceList nor
  // the cascade raises a change signal when they select from code.
  for (QComboBox* box : {&protocolBox, &portBox, &countryBox, &serverBox})
    QObject::connect(box, &QComboBox::currentIndexChanged, [&changes] { ++changes; });
  // The wrappers refer to the boxes declared before them, which are destroyed after them.
  ComboChoiceList protocols(protocolBox), ports(portBox), countries(countryBox), servers(serverBox);
  SelectionCascade cascade(
      {protocols, ports, countries, servers}, catalogue_,
      [this](const std::u16string& profile) { return GetPort(profile, profiles_.path()); });
  Load(kServers);
  protocols.Add(u"PPTP", {});
  protocols.Add(u"OpenVPN", {});

  cascade.Remembered() = {u"OpenVPN", u"United States", u"Chicago", u"UDP 1194", u""};
  // Index 1 is OpenVPN, because PPTP was added first.
  protocols.SelectFromCode(1);
  cascade.cbProtocolChange();
  EXPECT_EQ(portBox.currentText(), QStringLiteral("UDP 1194"));
  EXPECT_EQ(cascade.Remembered().selAddress, u"chi.ovpn");

  protocols.SelectFromCode(0);
  cascade.cbProtocolChange();
  EXPECT_EQ(changes, 0);

  // "Auto" was added last and moved to the front by the list itself.
  ASSERT_EQ(portBox.count(), 3);
  EXPECT_EQ(portBox.currentIndex(), 0);
  EXPECT_EQ(portBox.currentText(), QStringLiteral("Auto"));
  EXPECT_FALSE(portBox.isEnabled());
  EXPECT_EQ(portBox.itemText(1), QStringLiteral("TCP 110"));
  // Each port item carries its profile name as item data. "Auto" at index 0 is not checked for
  // data.
  EXPECT_EQ(portBox.itemData(1).toString(), QStringLiteral("chi-tcp110.ovpn"));
  EXPECT_EQ(portBox.itemText(2), QStringLiteral("UDP 1194"));
  EXPECT_EQ(portBox.itemData(2).toString(), QStringLiteral("chi.ovpn"));
  EXPECT_EQ(cascade.Remembered().selAddress, u"pptp-chi.quelin.example");

  // Releasing keeps every item and clears only its data, which leaves it as an invalid QVariant.
  cascade.ReleasePortProfiles();
  EXPECT_EQ(portBox.count(), 3);
  for (int index = 0; index < portBox.count(); ++index)
    EXPECT_FALSE(portBox.itemData(index).isValid()) << index;
}

}  // namespace
}  // namespace quelin
