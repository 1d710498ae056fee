#pragma once
// The dial-up tunnel (PPTP, L2TP, SSTP) through the dial-up service: StartDial writes the entry
// "Quelin" and starts the dial, the dial's progress comes back on the service's thread and is
// handed to the window, HangUp takes the connection down, and the drop watch asks whether it is
// still up. One TDialUp per window; every member but the window's events runs on the window's
// thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/ras.h"

namespace quelin {

struct DialUpSettings {
  std::u16string l2tpPresharedKey;
  // The longest wait for a hung-up connection to be gone, after HangUp and after a failed dial.
  std::chrono::milliseconds hangUpBound{std::chrono::seconds(30)};
};

// What a dial hands to the window. Called on the service's thread: each must pass its work on to
// the window's thread without waiting for it, keeping the order of the calls.
struct DialUpEvents {
  // One status line for Memo.
  std::function<void(std::u16string line)> addMemoLine;
  // The dial reached the connected state (the window's DialConnected).
  std::function<void()> dialConnected;
  // The dial failed and its connection is gone: the status line and the state it failed in (the
  // window's DialFailed).
  std::function<void(std::u16string failure, std::uint32_t state)> dialFailed;
};

class TDialUp {
  struct Shared;
  // First, as hRasConn lives in it: a dial's notifier shares it and may outlive this object.
  std::shared_ptr<Shared> shared_;

 public:
  // `ras` must outlive this object and every dial it starts.
  TDialUp(IRas& ras, IDialogs& dialogs, DialUpSettings settings, DialUpEvents events);
  // Stops handing a dial's events to the window; a dial still running reports nowhere.
  ~TDialUp();
  TDialUp(const TDialUp&) = delete;
  TDialUp& operator=(const TDialUp&) = delete;

  // The one dial-up connection handle; 0 means none. Set by a started dial; cleared by a failed
  // dial (on the service's thread), HangUp and the drop watch.
  std::atomic<RasHandle>& hRasConn;

  // Writes the entry for `protocol` ("PPTP", "L2TP" or "SSTP") and `address`, stores the
  // credentials and starts the dial. True when the dial has started; false when no device serves
  // the protocol (logged and shown; nothing written). Throws std::runtime_error with the message
  // to show when a text does not fit its record or a service step fails (logged with its code).
  // The caller makes sure that hRasConn is 0.
  bool StartDial(std::u16string_view protocol, std::u16string_view address,
                 std::u16string_view userName, std::u16string_view password);

  // Logs "Disconnect starting", hangs up hRasConn if there is one and waits, at most the bound,
  // until it is gone (logging a time-out), clears hRasConn and logs "Disconnect ending: ok".
  void HangUp();

  // The drop watch's tick: true, with hRasConn cleared, when the service reports the connection
  // disconnected or gone; any other answer leaves everything as it is.
  bool CheckDropped();

  // The client's tunnel address of hRasConn; empty when the service cannot tell.
  std::u16string TunnelAddress();

 private:
  IDialogs& dialogs_;
};

}  // namespace quelin
