// Which protocols the list offers for the machine's dial-up devices, the catalogue and the OpenVPN
// engine, and how the remembered protocol is chosen again; over the simulated dial-up service.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/protocol_fill.h"
#include "catalogue/selection_cascade.h"
#include "catalogue/server.h"
#include "catalogue/split.h"
#include "platform/ras_none.h"
#include "platform/ras_scenario.h"
#include "platform/ras_simulated.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_choice_list.h"

namespace quelin {
namespace {

using Texts = std::vector<std::u16string>;
using testing::MemoryChoiceList;

// Scenario lines for two VPN devices, with PPTP listed first; that is the order in which the
// protocols are offered.
const char* const kBothDevices =
    "device vpn \"WAN Miniport (PPTP)\"\n"
    "device vpn \"WAN Miniport (L2TP)\"\n";

// A catalogue holding each of the three protocols: Sofia is reachable by all three and Amsterdam
// by PPTP only.
const Texts kAllProtocols = {
    u"l2tp;l2tp-sof.quelin.example;Bulgaria;Sofia",
    u"pptp;pptp-sof.quelin.example;Bulgaria;Sofia",
    u"openvpn;sof.ovpn;Bulgaria;Sofia",
    u"pptp;pptp-ams.quelin.example;Netherlands;Amsterdam",
};

// The lists, the cascade and the log of one start.
class ProtocolFill {
 public:
  // Each line is split at semicolons into a server, and then the saved protocol is set, so the
  // fill starts from a remembered selection.
  ProtocolFill(const Texts& servers, const std::u16string& savedProtocol) {
    for (const std::u16string& line : servers)
      catalogue_.Append(MakeServer(*Split(line, u';')));
    cascade_.Remembered().selProtocol = savedProtocol;
  }

  // engineStarts empty: the engine starts but for a last check still to come.
  void Run(IRas& ras, std::optional<bool> engineStarts) {
    // The engine callback counts its calls and returns the case's outcome. An empty optional means
    // a start whose last check is still pending.
    FillProtocols(protocols, cascade_, catalogue_, ras, [&] {
      ++engineStarts_;
      return engineStarts;
    });
  }

  MemoryChoiceList protocols;
  // The port list is kept sorted.
  MemoryChoiceList ports{MemoryChoiceList::Order::kSorted};
  MemoryChoiceList countries;
  MemoryChoiceList servers;
  const RememberedSelection& remembered() const { return cascade_.Remembered(); }
  int engineStarts() const { return engineStarts_; }

 private:
  ServerCatalogue catalogue_;
  // Declared after the four lists and the catalogue, so those exist when the cascade is built over
  // them. Its port lookup answers udp 1194 for any profile, so no profile file is needed.
  SelectionCascade cascade_{{protocols, ports, countries, servers},
                            catalogue_,
                            [](const std::u16string&) { return std::u16string(u"udp 1194"); }};
  int engineStarts_ = 0;
};

// One start. In: the devices, the catalogue lines, the engine's outcome and the saved protocol.
// Out: the protocols expected to be offered and the one expected to be selected.
struct FillCase {
  const char* name;
  const char* devices;  // scenario lines
  Texts servers;
  std::optional<bool> engineStarts;
  std::u16string savedProtocol;
  Texts offered;
  std::u16string selected;  // empty: nothing
};

class ProtocolFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(ProtocolFillTest, OffersWhatMachineAndCatalogueBothHave) {
  const FillCase& c = GetParam();
  SimulatedRas ras(ParseRasScenario(c.devices, c.name));
  ProtocolFill fill(c.servers, c.savedProtocol);
  // The capture begins after the scenario and the lists are built, so it holds only what the fill
  // logs.
  testing::LogCapture log;

  fill.Run(ras, c.engineStarts);

  EXPECT_EQ(fill.protocols.texts(), c.offered);
  EXPECT_EQ(fill.protocols.selectedText(), c.selected);
  // The engine is asked exactly once in every case, even when no device qualifies.
  EXPECT_EQ(fill.engineStarts(), 1);
  // A start with its last check still to come is logged by whoever runs that check.
  if (c.engineStarts) {
    // A known outcome is logged by the fill itself, as Ok or Error.
    EXPECT_EQ(log.Messages(),
              Texts{*c.engineStarts ? u"OpenVPN initialize: Ok" : u"OpenVPN initialize: Error"});
  } else {
    EXPECT_TRUE(log.Messages().empty());
  }
  // The cascade ran for the chosen protocol; with none chosen it left everything empty.
  if (c.selected.empty()) {
    // With nothing selected, the remembered protocol keeps its saved value and the cascade fills
    // no country.
    EXPECT_EQ(fill.remembered().selProtocol, c.savedProtocol);
    EXPECT_TRUE(fill.countries.texts().empty());
  } else {
    EXPECT_EQ(fill.remembered().selProtocol, c.selected);
    EXPECT_FALSE(fill.countries.texts().empty());
  }
}

// A device protocol is offered once, however many devices carry it, and only when a device of type
// vpn, in any letter case, names it and the catalogue has it. OpenVPN needs only the catalogue and
// an engine not reported failed. The saved protocol is matched case-sensitively; otherwise the
// first entry is selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolFillTest,
    ::testing::Values(
        FillCase{"both_devices_in_device_order",
                 kBothDevices,
                 kAllProtocols,
                 true,
                 u"",
                 {u"PPTP", u"L2TP", u"OpenVPN"},
                 u"PPTP"},
        FillCase{"letter_case_of_type_and_name_ignored",
                 "device VPN \"wan miniport (l2tp)\"\ndevice Vpn \"WAN MINIPORT (PPTP)\"\n",
                 kAllProtocols,
                 false,
                 u"",
                 {u"L2TP", u"PPTP"},
                 u"L2TP"},
        FillCase{"device_without_vpn_in_its_type",
                 "device modem \"L2TP modem\"\ndevice isdn \"PPTP card\"\n",
                 kAllProtocols,
                 true,
                 u"",
                 {u"OpenVPN"},
                 u"OpenVPN"},
        FillCase{"two_l2tp_devices_one_entry",
                 "device vpn \"WAN Miniport (L2TP)\"\ndevice vpn \"Second L2TP\"\n",
                 kAllProtocols,
                 false,
                 u"",
                 {u"L2TP"},
                 u"L2TP"},
        FillCase{"catalogue_without_l2tp",
                 kBothDevices,
                 {u"pptp;pptp-ams.quelin.example;Netherlands;Amsterdam",
                  u"openvpn;ams.ovpn;Netherlands;Amsterdam"},
                 true,
                 u"",
                 {u"PPTP", u"OpenVPN"},
                 u"PPTP"},
        FillCase{"catalogue_without_openvpn",
                 kBothDevices,
                 {u"l2tp;l2tp-sof.quelin.example;Bulgaria;Sofia"},
                 true,
                 u"",
                 {u"L2TP"},
                 u"L2TP"},
        FillCase{"openvpn_in_any_letter_case",
                 "",
                 {u"oPeNvPn;sof.ovpn;Bulgaria;Sofia"},
                 true,
                 u"",
                 {u"OpenVPN"},
                 u"OpenVPN"},
        FillCase{"saved_protocol_selected_again",
                 kBothDevices,
                 kAllProtocols,
                 true,
                 u"OpenVPN",
                 {u"PPTP", u"L2TP", u"OpenVPN"},
                 u"OpenVPN"},
        FillCase{"saved_protocol_differing_in_case_gives_the_first",
                 kBothDevices,
                 kAllProtocols,
                 true,
                 u"openvpn",
                 {u"PPTP", u"L2TP", u"OpenVPN"},
                 u"PPTP"},
        FillCase{"engine_fails_saved_openvpn_gives_the_first",
                 kBothDevices,
                 kAllProtocols,
                 false,
                 u"OpenVPN",
                 {u"PPTP", u"L2TP"},
                 u"PPTP"},
        FillCase{"engine_check_still_to_come_offers_openvpn",
                 kBothDevices,
                 kAllProtocols,
                 std::nullopt,
                 u"OpenVPN",
                 {u"PPTP", u"L2TP", u"OpenVPN"},
                 u"OpenVPN"},
        FillCase{"nothing_qualifies",
                 "device modem \"USB modem\"\n",
                 kAllProtocols,
                 false,
                 u"PPTP",
                 {},
                 u""}),
    [](const auto& info) { return std::string(info.param.name); });

// An EnumDevices error with code 5 in the scenario makes the fill log it and throw before the
// engine is asked, leaving all four lists empty.
TEST(ProtocolFillErrors, UnreadableDeviceListEndsTheFillBeforeTheEngine) {
  SimulatedRas ras(ParseRasScenario(std::string(kBothDevices) + "error EnumDevices 5\n", "denied"));
  ProtocolFill fill(kAllProtocols, u"PPTP");
  testing::LogCapture log;

  try {
    fill.Run(ras, true);
    // Reached only if Run returned normally.
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "RasEnumDevices return error code");
  }
  EXPECT_EQ(log.Messages(), Texts{u"RasEnumDevices in FillProtocols: Error 5"});
  EXPECT_EQ(fill.engineStarts(), 0);
  for (const MemoryChoiceList* list :
       {&fill.protocols, &fill.ports, &fill.countries, &fill.servers})
    EXPECT_TRUE(list->texts().empty());
}

// With no dial-up service no device protocol is offered, yet OpenVPN still is, because the
// catalogue has it and the engine starts.
TEST(ProtocolFillErrors, MachineWithoutDialUpServiceStillOffersOpenVpn) {
  NoneRas ras;
  ProtocolFill fill(kAllProtocols, u"");
  testing::LogCapture log;  // it logs: without the capture its line lands in another test's
  fill.Run(ras, true);
  EXPECT_EQ(fill.protocols.texts(), Texts{u"OpenVPN"});
  EXPECT_EQ(log.Messages(), Texts{u"OpenVPN initialize: Ok"});
}

// The fill asks for the size first: a call with too little room reports how many devices there
// are and hands back none.
TEST(SimulatedDevices, TooLittleRoomGivesTheCountAndNoDevices) {
  SimulatedRas ras(ParseRasScenario(kBothDevices, "both"));
  // One slot of room for two devices: the call reports kRasBufferTooSmall, sets count to 2 and
  // empties the vector.
  std::vector<RasDevice> devices(1);
  std::size_t count = 0;
  EXPECT_EQ(ras.EnumDevices(1, devices, count), kRasBufferTooSmall);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(devices.empty());
  // Passing count as both the room and the output gives exactly enough room on the second call,
  // which returns both devices in scenario order.
  ASSERT_EQ(ras.EnumDevices(count, devices, count), kRasSuccess);
  EXPECT_EQ(devices, (std::vector<RasDevice>{{u"vpn", u"WAN Miniport (PPTP)"},
                                             {u"vpn", u"WAN Miniport (L2TP)"}}));
}

}  // namespace
}  // namespace quelin
