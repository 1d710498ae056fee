/*
 * Builds the records a dial hands to the dial-up service. It picks a VPN device for the protocol
 * and checks every text against its field's limit before anything is written. It then fills the
 * phonebook entry, the L2TP pre-shared key credentials and the dial parameters. The entry and the
 * dial parameters both carry kDialUpEntryName, which ties them together.
 */
#include "dialup/dial_records.h"

#include "catalogue/text.h"

namespace quelin {
namespace {

// Every entry gets these options whatever the protocol; only the second set differs, gaining the
// pre-shared key option for L2TP.
constexpr std::uint32_t kEntryOptions = kRaseoRemoteDefaultGateway | kRaseoRequireEncryptedPw |
                                        kRaseoRequireMsEncryptedPw | kRaseoRequireDataEncryption |
                                        kRaseoSecureLocalFiles | kRaseoRequireMsChap2;
constexpr std::uint32_t kEntryOptions2 = kRaseo2SecureFileAndPrint | kRaseo2SecureClientForMsNet |
                                         kRaseo2DontNegotiateMultilink | kRaseo2ReconnectIfDropped;
constexpr std::uint32_t kRedialCount = 99;
constexpr std::uint32_t kRedialPauseSeconds = 60;

std::string LongerThan(const char* what, std::size_t limit) {
  return std::string("The ") + what + " is longer than " + std::to_string(limit) + " characters.";
}

}  // namespace

// Devices are tried in the order given and the first match wins; `protocol` is searched as given
// in the upper-cased name, so a lower-case protocol finds nothing.
std::optional<RasDevice> ChooseDevice(const std::vector<RasDevice>& devices,
                                      std::u16string_view protocol) {
  for (const RasDevice& device : devices) {
    if (LocaleLower(device.deviceType).find(u"vpn") != std::u16string::npos &&
        LocaleUpper(device.deviceName).find(protocol) != std::u16string::npos) {
      return device;
    }
  }
  return std::nullopt;
}

// Fields are checked in a fixed order (address, user name, password, then the key for L2TP only),
// and only the first overflow is reported; a text exactly at its limit passes.
std::string TooLongForTheRecords(std::u16string_view protocol, std::u16string_view address,
                                 std::u16string_view userName, std::u16string_view password,
                                 std::u16string_view presharedKey) {
  if (address.size() > kRasMaxPhoneNumber)
    return LongerThan("server address", kRasMaxPhoneNumber);
  if (userName.size() > kRasMaxUserName)
    return LongerThan("user name", kRasMaxUserName);
  if (password.size() > kRasMaxPassword)
    return LongerThan("password", kRasMaxPassword);
  if (protocol == kL2tp && presharedKey.size() > kRasMaxPassword)
    return LongerThan("L2TP pre-shared key (machine setting L2tpPresharedKey)", kRasMaxPassword);
  return {};
}

RasEntry MakeEntry(std::u16string_view protocol, const RasDevice& device,
                   std::u16string_view address) {
  RasEntry entry;
  entry.dwSize = kRasEntrySize;
  entry.dwfOptions = kEntryOptions;
  SetRasText<kRasMaxPhoneNumber>(entry.szLocalPhoneNumber, address);
  // The device came from the service, within its own limits.
  SetRasText<kRasMaxDeviceType>(entry.szDeviceType, device.deviceType);
  SetRasText<kRasMaxDeviceName>(entry.szDeviceName, device.deviceName);
  entry.dwFramingProtocol = kRasfpPpp;
  entry.dwType = kRasetVpn;
  entry.dwfNetProtocols = kRasnpIp;
  entry.dwEncryptionType = kEtRequireMax;
  entry.dwRedialCount = kRedialCount;
  entry.dwRedialPause = kRedialPauseSeconds;
  if (protocol == kL2tp) {
    entry.dwVpnStrategy = kVsL2tpOnly;
    entry.dwfOptions2 = kEntryOptions2 | kRaseo2UsePreSharedKey;
  } else {
    // Any protocol other than L2TP and SSTP is dialed with the PPTP strategy.
    entry.dwVpnStrategy = protocol == kSstp ? kVsSstpOnly : kVsPptpOnly;
    entry.dwfOptions2 = kEntryOptions2;
  }
  return entry;
}

RasCredentials MakePresharedKey(std::u16string_view presharedKey) {
  RasCredentials credentials;
  credentials.dwSize = kRasCredentialsSize;
  credentials.dwMask = kRascmPreSharedKey;
  // The key travels in the password field; the mask marks it as the pre-shared key.
  SetRasText<kRasMaxPassword>(credentials.szPassword, presharedKey);
  return credentials;
}

RasDialParams MakeDialParams(std::u16string_view userName, std::u16string_view password) {
  RasDialParams params;
  params.dwSize = kRasDialParamsSize;
  SetRasText<kRasMaxEntryName>(params.szEntryName, kDialUpEntryName);
  SetRasText<kRasMaxUserName>(params.szUserName, userName);
  SetRasText<kRasMaxPassword>(params.szPassword, password);
  return params;
}

}  // namespace quelin
