/*
 * Dials a VPN through the dial-up service and follows the connection until it ends. StartDial
 * checks the texts, picks a device, writes the entry, the key and the dial parameters, then dials
 * with a notifier that reports each state to the window's events. The notifier holds the Shared
 * record through a shared pointer, so the record outlives TDialUp while the service keeps the
 * notifier. Every clearing of the handle swaps it to 0 only if it still holds the value seen, so a
 * newer dial's handle survives.
 */
#include "dialup/dial_up.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/text.h"
#include "diagnostics/Log.h"
#include "dialup/dial_records.h"
#include "platform/ras_devices.h"
#include "platform/ras_states.h"

namespace quelin {
namespace {

static_assert(std::atomic<RasHandle>::is_always_lock_free, "hRasConn must be one plain word");

constexpr std::size_t kErrorTextRoom = 1024;
constexpr std::chrono::milliseconds kStatusPollPause{1};

// A code as the service's signed decimal ("%d").
std::u16string Decimal(std::uint32_t code) {
  // The code is reread as signed, so 0xFFFFFFFF prints as -1.
  const std::string digits = std::to_string(static_cast<std::int32_t>(code));
  return std::u16string(digits.begin(), digits.end());
}

// One log line with the service's code, then the error to show, which carries no code.
[[noreturn]] void Fail(std::u16string_view operation, std::uint32_t code, const char* message) {
  WriteLog(std::u16string(operation) + u" in Connect: Error " + Decimal(code));
  throw std::runtime_error(message);
}

// Waits until the service no longer knows `connection`. False, logged, when the bound passed
// first: the caller goes on as if it were gone rather than hang.
bool WaitUntilGone(IRas& ras, RasHandle connection, std::chrono::milliseconds bound) {
  // The service is polled every millisecond. Only an invalid-handle answer counts as gone; success
  // or any other error keeps waiting. A zero bound still asks once.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    RasConnStatus status{};
    status.dwSize = kRasConnStatusSize;
    if (ras.GetConnectStatus(connection, status) == kErrorInvalidHandle)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      WriteLog(u"Hang-up not complete after " + Decimal(static_cast<std::uint32_t>(bound.count())) +
               u" ms; going on without waiting");
      return false;
    }
    std::this_thread::sleep_for(kStatusPollPause);
  }
}

}  // namespace

// What a dial's notifier holds: it may run on after the TDialUp is gone, until the service has
// released it.
struct TDialUp::Shared {
  Shared(IRas& service, DialUpSettings dialSettings, DialUpEvents dialEvents)
      : ras(service), settings(std::move(dialSettings)), events(std::move(dialEvents)) {}

  void RasDialCallback(std::uint32_t state, std::uint32_t error);
  std::u16string ErrorText(std::uint32_t error);

  // Runs `hand` with the events while a window takes them.
  template <typename Hand>
  void ToWindow(Hand&& hand) {
    // The mutex is held while the handler runs, so a handler must not call ToWindow again, since
    // std::mutex is not recursive. The destructor also waits for a running handler before emptying
    // the events.
    std::lock_guard lock(eventsMutex);
    std::forward<Hand>(hand)(events);
  }

  void AddMemoLine(const std::u16string& line) {
    ToWindow([&](DialUpEvents& window) {
      if (window.addMemoLine)
        window.addMemoLine(line);
    });
  }

  IRas& ras;
  const DialUpSettings settings;
  std::atomic<RasHandle> hRasConn{0};
  std::mutex eventsMutex;
  DialUpEvents events;  // emptied when the TDialUp goes
};

// With no text from the service, this gives Dial-up error N. Otherwise the last unit is forced to
// zero so the text ends inside the room.
std::u16string TDialUp::Shared::ErrorText(std::uint32_t error) {
  std::array<char16_t, kErrorTextRoom> room{};
  if (ras.GetErrorString(error, room) != kRasSuccess)
    return u"Dial-up error " + Decimal(error);
  room.back() = u'\0';
  return room.data();
}

void TDialUp::Shared::RasDialCallback(std::uint32_t state, std::uint32_t error) {
  std::u16string line(RasStateName(state));
  if (state == kRasConnected && error == 0) {
    ToWindow([](DialUpEvents& window) {
      if (window.dialConnected)
        window.dialConnected();
    });
  }
  if (error == 0) {
    line += u": Ok";
    AddMemoLine(line);
    WriteLog(line);
    return;
  }

  // Every error ends the dial: the connection goes before the window hears of it.
  line += u": " + ErrorText(error);
  RasHandle connection = hRasConn.load();
  ras.HangUp(connection);
  WaitUntilGone(ras, connection, settings.hangUpBound);
  // Only this dial's handle: a later dial's is not this one's to clear.
  hRasConn.compare_exchange_strong(connection, 0);
  AddMemoLine(line);
  WriteLog(line);
  // dialFailed gets the same line as the memo and the log, with the state the error came in.
  ToWindow([&](DialUpEvents& window) {
    if (window.dialFailed)
      window.dialFailed(line, state);
  });
}

// hRasConn is initialised from the shared record, so shared_ must already be built when it is
// bound.
TDialUp::TDialUp(IRas& ras, IDialogs& dialogs, DialUpSettings settings, DialUpEvents events)
    : shared_(std::make_shared<Shared>(ras, std::move(settings), std::move(events))),
      hRasConn(shared_->hRasConn),
      dialogs_(dialogs) {}

TDialUp::~TDialUp() {
  // After this returns, no window handler runs, though the notifier may still log.
  shared_->ToWindow([](DialUpEvents& window) { window = {}; });
}

bool TDialUp::StartDial(std::u16string_view protocol, std::u16string_view address,
                        std::u16string_view userName, std::u16string_view password) {
  // Nothing reaches the service until every text passes its length check; an overlong text is
  // logged and thrown as the message to show.
  const std::u16string& presharedKey = shared_->settings.l2tpPresharedKey;
  const std::string tooLong =
      TooLongForTheRecords(protocol, address, userName, password, presharedKey);
  if (!tooLong.empty()) {
    WriteLog(u"Dial refused: " + FromUtf8(tooLong));
    throw std::runtime_error(tooLong);
  }
  IRas& ras = shared_->ras;

  std::optional<RasDevice> device;
  {
    std::vector<RasDevice> devices;
    if (const std::uint32_t result = ReadRasDevices(ras, devices); result != kRasSuccess)
      Fail(u"RasEnumDevices", result, "RasEnumDevices return error code");
    device = ChooseDevice(devices, protocol);
  }
  // A missing device raises no exception: the user sees the notice and the call returns false.
  if (!device) {
    const std::u16string notice = u"Unable to find device with VPN " + std::u16string(protocol);
    WriteLog(notice);
    dialogs_.ShowMessage(ToUtf8(notice));
    return false;
  }

  // The entry is written before the key and the dial parameters that name it; each failure logs
  // the code and throws, leaving what was already written.
  if (const std::uint32_t result =
          ras.SetEntryProperties(kDialUpEntryName, MakeEntry(protocol, *device, address));
      result != kRasSuccess) {
    Fail(u"RasSetEntryProperties", result, "RasSetEntryProperties return error code");
  }
  if (protocol == kL2tp) {
    if (const std::uint32_t result =
            ras.SetCredentials(kDialUpEntryName, MakePresharedKey(presharedKey), false);
        result != kRasSuccess) {
      Fail(u"RasSetCredentials", result, "RasSetCredentials return error code");
    }
  }
  const RasDialParams params = MakeDialParams(userName, password);
  if (const std::uint32_t result = ras.SetEntryDialParams(params, false); result != kRasSuccess)
    Fail(u"RasSetEntryDialParams", result, "RasSetEntryDialParams return error code");

  // The notifier holds its own copy of shared_, keeping Shared alive as long as the service keeps
  // the notifier; the shared atomic is passed for the handle.
  const std::uint32_t result = ras.Dial(
      params,
      [shared = shared_](std::uint32_t /*message*/, std::uint32_t state, std::uint32_t error) {
        shared->RasDialCallback(state, error);
      },
      shared_->hRasConn);
  if (result != kRasSuccess) {
    // A failed dial leaves no handle for HangUp or CheckDropped.
    shared_->hRasConn.store(0);
    Fail(u"RasDial", result, "RasDial return error code");
  }
  return true;
}

void TDialUp::HangUp() {
  WriteLog(u"Disconnect starting");
  bool gone = true;
  // With no handle, nothing is asked of the service and the log reports ok.
  if (RasHandle connection = hRasConn.load(); connection != 0) {
    shared_->ras.HangUp(connection);
    gone = WaitUntilGone(shared_->ras, connection, shared_->settings.hangUpBound);
    hRasConn.compare_exchange_strong(connection, 0);
  }
  WriteLog(gone ? u"Disconnect ending: ok" : u"Disconnect ending: timed out");
}

bool TDialUp::CheckDropped() {
  RasHandle connection = hRasConn.load();
  RasConnStatus status{};
  status.dwSize = kRasConnStatusSize;
  const std::uint32_t result = shared_->ras.GetConnectStatus(connection, status);
  // The connection counts as dropped when the service reports it disconnected or no longer knows
  // the handle. Any other failure counts as still up.
  if ((result == kRasSuccess && status.rasconnstate == kRasDisconnected) ||
      result == kErrorInvalidHandle) {
    hRasConn.compare_exchange_strong(connection, 0);
    return true;
  }
  return false;
}

std::u16string TDialUp::TunnelAddress() {
  RasPppIp info{};
  info.dwSize = kRasPppIpSize;
  // A failed query leaves the zero-filled record, so the address is empty.
  shared_->ras.GetProjectionInfo(hRasConn.load(), kRaspPppIp, info);
  return std::u16string(RasTextView<kRasMaxIpAddress>(info.szIpAddress));
}

}  // namespace quelin
