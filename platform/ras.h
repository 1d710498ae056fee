#pragma once
// The dial-up service (Windows Remote Access Service, wide-character entry points) as the client
// uses it. Every operation returns 0 on success or a Windows / RAS error code.
//
// Kept from Windows: result codes, the size fields of the records the client fills (each must
// hold the record's Windows size, as the service checks; a wrong one gives kRasInvalidSize), the
// text limits of their fields, their flags and numbers, connection handles as opaque non-zero
// words, the dial's progress reported through a notifier on a thread of the service.
// Left out: the byte layout of the records (the fields are ours, the size field only carries the
// number the service checks), phonebooks other than the default one, and the size fields of the
// two enumerations, whose callers pass capacities instead.
// Backends: "none" (no devices, no connections) and "simulated" (a scenario file); see
// ras_backend.h.
//
// Threads. The operations may be called from any thread, also from inside the dial's notifier.
// The notifier of a dial is called on a thread of the service, never inside Dial itself, one call
// at a time and in the order the states are reached; the last call is the one with state
// kRasConnected and error 0, or the first one with a non-zero error. HangUp of a dialling
// connection, called from any other thread, returns only once that dial's notifier is neither
// running nor called again; called from inside the notifier, it does not wait for itself. The
// backend releases the notifier after its last call, and before the backend itself is destroyed.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelin {

using RasHandle = std::uintptr_t;  // 0 means no connection

// Result codes.
inline constexpr std::uint32_t kRasSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;  // no such connection (any longer)
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInvalidName = 123;          // an entry name that cannot be
inline constexpr std::uint32_t kRasBufferTooSmall = 603;         // more than the caller's room
inline constexpr std::uint32_t kRasCannotFindEntry = 623;        // no phonebook entry by the name
inline constexpr std::uint32_t kRasInvalidSize = 632;            // a record's size field is wrong
inline constexpr std::uint32_t kRasProtocolNotConfigured = 720;  // no such projection
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;

// Connection states (RASCONNSTATE) that callers test for; ras_states.h names them all.
inline constexpr std::uint32_t kRasConnected = 0x2000;
inline constexpr std::uint32_t kRasDisconnected = 0x2001;

// Text limits of the record fields, in UTF-16 units without the terminating zero.
inline constexpr std::size_t kRasMaxEntryName = 256;
inline constexpr std::size_t kRasMaxDeviceType = 16;
inline constexpr std::size_t kRasMaxDeviceName = 128;
inline constexpr std::size_t kRasMaxPhoneNumber = 128;
inline constexpr std::size_t kRasMaxCallbackNumber = 128;
inline constexpr std::size_t kRasMaxUserName = 256;  // UNLEN
inline constexpr std::size_t kRasMaxPassword = 256;  // PWLEN
inline constexpr std::size_t kRasMaxDomain = 15;     // DNLEN
inline constexpr std::size_t kRasMaxIpAddress = 15;
inline constexpr std::size_t kRasMaxErrorText = 1023;

// A zero-terminated text field of at most `Limit` characters.
template <std::size_t Limit>
using RasText = std::array<char16_t, Limit + 1>;

// Copies `text` into `field` with its terminating zero; false, leaving `field` as it was, when the
// text does not fit.
template <std::size_t Limit>
bool SetRasText(RasText<Limit>& field, std::u16string_view text) {
  if (text.size() > Limit)
    return false;
  field.fill(u'\0');
  text.copy(field.data(), text.size());
  return true;
}

// The text of a field, up to its first zero.
template <std::size_t Limit>
std::u16string_view RasTextView(const RasText<Limit>& field) {
  return std::u16string_view(field.data(),
                             std::u16string_view(field.data(), Limit + 1).find(u'\0'));
}

// A device of the service (RASDEVINFOW): type at most 16 characters, name at most 128.
struct RasDevice {
  std::u16string deviceType;
  std::u16string deviceName;
  bool operator==(const RasDevice&) const = default;
};

struct RasConnection {
  RasHandle handle = 0;
  std::u16string entryName;
  std::u16string deviceType;
  std::u16string deviceName;
};

// Phonebook entry (RASENTRYW, Windows XP form). Fields the client leaves zero are not declared.
inline constexpr std::uint32_t kRasEntrySize = 5616;
// dwfOptions
inline constexpr std::uint32_t kRaseoRemoteDefaultGateway = 0x00000010;
inline constexpr std::uint32_t kRaseoRequireEncryptedPw = 0x00000400;
inline constexpr std::uint32_t kRaseoRequireMsEncryptedPw = 0x00000800;
inline constexpr std::uint32_t kRaseoRequireDataEncryption = 0x00001000;
inline constexpr std::uint32_t kRaseoSecureLocalFiles = 0x00010000;
inline constexpr std::uint32_t kRaseoRequireMsChap2 = 0x20000000;
// dwfOptions2
inline constexpr std::uint32_t kRaseo2SecureFileAndPrint = 0x001;
inline constexpr std::uint32_t kRaseo2SecureClientForMsNet = 0x002;
inline constexpr std::uint32_t kRaseo2DontNegotiateMultilink = 0x004;
inline constexpr std::uint32_t kRaseo2UsePreSharedKey = 0x010;
inline constexpr std::uint32_t kRaseo2ReconnectIfDropped = 0x100;
// dwFramingProtocol, dwType, dwfNetProtocols, dwEncryptionType
inline constexpr std::uint32_t kRasfpPpp = 1;
inline constexpr std::uint32_t kRasetVpn = 2;
inline constexpr std::uint32_t kRasnpIp = 4;
inline constexpr std::uint32_t kEtRequireMax = 2;
// dwVpnStrategy
inline constexpr std::uint32_t kVsPptpOnly = 1;
inline constexpr std::uint32_t kVsL2tpOnly = 3;
inline constexpr std::uint32_t kVsSstpOnly = 5;

struct RasEntry {
  std::uint32_t dwSize = 0;
  std::uint32_t dwfOptions = 0;
  RasText<kRasMaxPhoneNumber> szLocalPhoneNumber{};
  RasText<kRasMaxDeviceType> szDeviceType{};
  RasText<kRasMaxDeviceName> szDeviceName{};
  std::uint32_t dwFramingProtocol = 0;
  std::uint32_t dwType = 0;
  std::uint32_t dwfNetProtocols = 0;
  std::uint32_t dwEncryptionType = 0;
  std::uint32_t dwRedialCount = 0;
  std::uint32_t dwRedialPause = 0;  // seconds
  std::uint32_t dwVpnStrategy = 0;
  std::uint32_t dwfOptions2 = 0;
  bool operator==(const RasEntry&) const = default;
};

// Credentials of an entry (RASCREDENTIALSW). dwMask says which fields are set.
inline constexpr std::uint32_t kRasCredentialsSize = 1068;
inline constexpr std::uint32_t kRascmUserName = 0x01;
inline constexpr std::uint32_t kRascmPassword = 0x02;
inline constexpr std::uint32_t kRascmDomain = 0x04;
inline constexpr std::uint32_t kRascmPreSharedKey = 0x10;  // the key is in szPassword

struct RasCredentials {
  std::uint32_t dwSize = 0;
  std::uint32_t dwMask = 0;
  RasText<kRasMaxUserName> szUserName{};
  RasText<kRasMaxPassword> szPassword{};
  RasText<kRasMaxDomain> szDomain{};
  bool operator==(const RasCredentials&) const = default;
};

// Dial parameters (RASDIALPARAMSW). An empty phone number dials the entry's own number.
inline constexpr std::uint32_t kRasDialParamsSize = 2104;

struct RasDialParams {
  std::uint32_t dwSize = 0;
  RasText<kRasMaxEntryName> szEntryName{};
  RasText<kRasMaxPhoneNumber> szPhoneNumber{};
  RasText<kRasMaxCallbackNumber> szCallbackNumber{};
  RasText<kRasMaxUserName> szUserName{};
  RasText<kRasMaxPassword> szPassword{};
  RasText<kRasMaxDomain> szDomain{};
  std::uint32_t dwSubEntry = 0;
  bool operator==(const RasDialParams&) const = default;
};

// Status of a connection (RASCONNSTATUSW).
inline constexpr std::uint32_t kRasConnStatusSize = 564;

struct RasConnStatus {
  std::uint32_t dwSize = 0;
  std::uint32_t rasconnstate = 0;
  std::uint32_t dwError = 0;
  RasText<kRasMaxDeviceType> szDeviceType{};
  RasText<kRasMaxDeviceName> szDeviceName{};
};

// IP projection of a connection (RASPPPIPW), asked for with kRaspPppIp.
inline constexpr std::uint32_t kRaspPppIp = 0x8021;
inline constexpr std::uint32_t kRasPppIpSize = 80;

struct RasPppIp {
  std::uint32_t dwSize = 0;
  std::uint32_t dwError = 0;
  RasText<kRasMaxIpAddress> szIpAddress{};  // the client's tunnel address
  RasText<kRasMaxIpAddress> szServerIpAddress{};
};

// The message number a dial's notifier is called with (WM_RASDIALEVENT).
inline constexpr std::uint32_t kWmRasDialEvent = 0xCCCD;

// A dial's notifier (kind 0, RasDialFunc): message number, state reached, error code (0: none).
using RasDialNotifier =
    std::function<void(std::uint32_t message, std::uint32_t state, std::uint32_t error)>;

class IRas {
 public:
  IRas() = default;
  // A service is passed by reference; a copy would only slice it.
  IRas(const IRas&) = delete;
  IRas& operator=(const IRas&) = delete;
  virtual ~IRas() = default;

  // RasEnumDevicesW: the service's devices in the system's order. `count` is set to the number of
  // devices the service has; more of them than `capacity` gives kRasBufferTooSmall and leaves
  // `out` empty, so a call with no room asks for the size.
  virtual std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                                    std::size_t& count) = 0;

  // RasSetEntryPropertiesW: creates or replaces the entry in the default phonebook.
  // kErrorInvalidName for an empty name or one over kRasMaxEntryName.
  virtual std::uint32_t SetEntryProperties(std::u16string_view entryName,
                                           const RasEntry& entry) = 0;

  // RasSetCredentialsW: stores the fields of `credentials` that its mask names for the entry
  // (kRasCannotFindEntry when there is none); `clear` removes them instead.
  virtual std::uint32_t SetCredentials(std::u16string_view entryName,
                                       const RasCredentials& credentials, bool clear) = 0;

  // RasSetEntryDialParamsW: stores user name and password for the entry named in `params`
  // (kRasCannotFindEntry when there is none); `removePassword` forgets the stored password.
  virtual std::uint32_t SetEntryDialParams(const RasDialParams& params, bool removePassword) = 0;

  // RasDialW: starts dialling the entry named in `params` and returns at once. The handle is
  // written to `connection` before the notifier is first called and before Dial returns, and may
  // be written also when the dial does not start (a non-zero result). 0: the dial has started;
  // its outcome comes through `notifier` (see Threads above).
  virtual std::uint32_t Dial(const RasDialParams& params, RasDialNotifier notifier,
                             std::atomic<RasHandle>& connection) = 0;

  // RasGetErrorStringW: the text of a service error code into `room`, zero-terminated.
  // kErrorInvalidParameter for a code the service has no text for; kRasBufferTooSmall when the
  // text does not fit.
  virtual std::uint32_t GetErrorString(std::uint32_t error, std::span<char16_t> room) = 0;

  // RasHangUpW: begins taking the connection down, dialling or connected. It goes on existing
  // for a while: status queries answer until they give kErrorInvalidHandle.
  virtual std::uint32_t HangUp(RasHandle connection) = 0;

  // RasGetConnectStatusW: kRasSuccess with the state (kRasDisconnected once the line is down),
  // or kErrorInvalidHandle once the connection no longer exists.
  virtual std::uint32_t GetConnectStatus(RasHandle connection, RasConnStatus& status) = 0;

  // RasGetProjectionInfoW for kRaspPppIp: the addresses of a connected tunnel.
  // kErrorInvalidHandle for a connection that is not up; kRasProtocolNotConfigured when the
  // tunnel has no IP projection; kErrorInvalidParameter for another projection.
  virtual std::uint32_t GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                          RasPppIp& info) = 0;

  // RasEnumConnectionsW: the active connections. More than `capacity` of them gives
  // kRasBufferTooSmall and leaves `out` empty.
  virtual std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) = 0;
};

// GetErrorString's answer for a text the backend has: `text` zero-terminated into `room`, or
// kRasBufferTooSmall, with nothing written, when it does not fit.
inline std::uint32_t CopyErrorText(std::u16string_view text, std::span<char16_t> room) {
  if (text.size() >= room.size())
    return kRasBufferTooSmall;
  text.copy(room.data(), text.size());
  room[text.size()] = u'\0';
  return kRasSuccess;
}

}  // namespace quelin
