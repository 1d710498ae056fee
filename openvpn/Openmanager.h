#pragma once
// The window's handle on the OpenVPN engine: initialises it, starts and stops connection 0, and
// turns the changes of that connection's state into two events for the window. Only connection
// record 0 is ever used.
//
// A change of that state is reported as it happens: the engine's state listener queues a look at
// it on the thread that built the manager (the user-interface thread), so the window hears of it
// only there. A poll every 500 ms stays as the safety net; whichever looks first reports the
// change, and the other finds nothing new, so no change is reported twice.

#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>

#include "platform/dialogs.h"
#include "platform/registry.h"

namespace quelin {

// The events the manager reports; no other value is sent.
enum OpenManagerEvent : int {
  // The tunnel is up; also sent at once by Disconnect.
  kOpenVpnConnected = 0,
  // The run has ended: a tunnel reported up has gone down, or a run never reported up has ended
  // for a cause the engine cannot name (openvpn killed, or giving up on a server that does not
  // answer), which openvpn's output in the log tells.
  kOpenVpnDisconnected = 1,
  // A run never reported up has ended and the engine has told the user why with a message of its
  // own (a failed or refused start, an error of openvpn's), so the window adds none.
  kOpenVpnEndExplained = 2,
  // A run never reported up has ended because openvpn refused the user name or password.
  kOpenVpnLoginRefused = 3,
};

class IOpenManagerNotify {
 public:
  // event: one of OpenManagerEvent.
  virtual void StateChanged(int event) = 0;

 protected:
  ~IOpenManagerNotify() = default;
};

class TOpenManager {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{500};

  // Starts the poll on the calling thread. notify is not owned and must outlive the manager.
  explicit TOpenManager(IOpenManagerNotify* notify);
  ~TOpenManager();
  TOpenManager(const TOpenManager&) = delete;
  TOpenManager& operator=(const TOpenManager&) = delete;

  // Resets the engine, reads its settings from the machine-wide registry and checks the installed
  // openvpn. true exactly when the engine is ready; otherwise the failed step's engine message has
  // been shown. dialogs receive every engine message from then on and must outlive the engine.
  bool Initialize(IRegistry& registry, IDialogs& dialogs);
  // Initialize without its last step, the check of the installed openvpn, which runs openvpn and
  // so need not stand between the program's start and its window: CheckOpenVpn runs it, or else
  // the first Connect. true when the settings were read; false as Initialize.
  bool InitializeWithoutVersionCheck(IRegistry& registry, IDialogs& dialogs);
  // Runs the check that InitializeWithoutVersionCheck left, once; true when it passed. After
  // Initialize it only tells that outcome.
  bool CheckOpenVpn();

  // Starts connection 0 with the profile file from the "Servers" folder beside the executable.
  // Texts that do not fit the engine's fields are refused with a message, never cut: a cut user
  // name or password would only fail later as a puzzling login error. So is an empty user name.
  // A version check still pending runs first; a start it fails is refused as well.
  // Every refusal or failed start is reported as an explained end on the next tick; while a
  // previous run is still ending, that run's end is the one reported, once. Always true.
  bool Connect(const QString& userName, const QString& password, const QString& profileFile);

  // Asks the run of connection 0 to stop, then sends the connected event at once; the end
  // follows on the tick after openvpn has ended.
  void Disconnect();

  // For the window's close: stops the poll and the run of connection 0, then waits, at most the
  // bound, until the threads of every run have ended, so that nothing of the engine writes after
  // the program's last log line. Sends no event: a closing window has nothing to show, and
  // "OpenVPN Connected" would be false. Engine messages are not shown after it. true when the
  // threads have ended.
  bool Shutdown(std::chrono::milliseconds bound);

 private:
  enum class VersionCheck { NotRun, Pending, Passed, Failed };

  void TimerProc();

  IOpenManagerNotify* notifyTarget_;
  VersionCheck versionCheck_ = VersionCheck::NotRun;
  IDialogs* dialogs_ = nullptr;  // from Initialize; tells of refused texts
  // The state of connection 0 the poll last saw; Connect sets Connecting so that a fall to
  // Disconnected before the next tick is still reported.
  std::int32_t lastReportedState_ = 0;
  QTimer timer_;
};

}  // namespace quelin
