#pragma once
// What belongs to one run of openvpn beyond the connection record, and the engine's threads.
//
// Each connection record has one run slot. A start claims it; the run's monitor holds it until it
// has settled the end of the run, and hands it straight to the next run when it starts the
// connection again. So two runs of one record never overlap: a start that comes while the
// previous run is still ending waits for it, within a bound.
//
// Every engine thread (status, monitor) is started here and is joined by JoinOpenVpnRuns or by a
// later start, never left behind.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "openvpn/management_channel.h"
#include "platform/process.h"

namespace quelin {

struct OpenVpnRun {
  std::unique_ptr<Process> process;  // kept for the run, so that its end is reaped
  std::unique_ptr<ManagementSocketFolder> socketFolder;
  // openvpn runs as root under the privileged helper: it is ended over the management channel.
  bool throughHelper = false;
  // Rejected logins of this run, for its monitor thread alone. openvpn 2.6 reports each one
  // twice, as a line of its output and on the management channel; the run counts the larger of
  // the two sources, so one rejection counts once.
  int outputFailures = 0;
  int countedFailures = 0;
  bool attemptsUsedUp = false;  // the run was ended at the attempt limit
  // The run was ended because openvpn did not take the credentials (set on the channel's thread):
  // what openvpn says as it stops is not the cause, the login is.
  std::atomic<bool> credentialsNotTaken{false};
  std::mutex endLock;         // guards endRequested and the channel's arrival
  bool endRequested = false;  // a SIGTERM that came before the channel was in place
  // Declared last: stopped before the process it may signal is released.
  std::unique_ptr<ManagementChannel> channel;

  // Puts the channel in place (under endLock), passing on an end already asked for.
  void SetChannel(std::unique_ptr<ManagementChannel> started);
};

// Waits at most bound for the record's slot to be free and claims it; false when it is not.
bool ClaimRunSlot(int connection, std::chrono::milliseconds bound);
// The run of a claimed slot.
void SetCurrentRun(int connection, std::shared_ptr<OpenVpnRun> run);
// The record's run, or nullptr when none is running.
std::shared_ptr<OpenVpnRun> CurrentRun(int connection);
// Frees the slot and forgets its run.
void ReleaseRunSlot(int connection);
// Sends a signal to the record's openvpn; false when none runs. A run through the privileged
// helper is asked to end over its management channel instead (SIGTERM; SIGKILL cannot reach it),
// and pkexec, while it still waits for authorisation, gets the signal itself.
bool SignalRun(int connection, int signal);

// The stop's mark: sets the record's state to Disconnecting. true when openvpn runs for the record
// (exitEvent set) and is to be signalled. A stop that finds none (the last one's output has ended,
// or the next one is not started yet) is remembered until the slot is claimed again, so that the
// run that has ended is not started again after it.
bool MarkStopRequested(int connection);

// For the monitor of a run that ended while Disconnecting, holding the slot: when restartPending
// is 1 and no stop has come since openvpn's exit event was cleared, sets Connecting at once (no
// poll sees the run as ended in between) and returns true: the caller starts the connection again.
// Otherwise sets Disconnected and returns false. Decided under the same lock as the stop's mark,
// so a stop either comes before and prevents the restart, or after and reaches the new run.
bool ClaimRestart(int connection);

// Lets go of what the record's run holds: closes the record's pipe ends, clears exitEvent and
// process, reaps openvpn (killed when it still runs after a bound), stops the management channel
// (kept, for its last report) and removes the socket folder. The slot stays claimed.
void ReleaseRunResources(int connection);

// Starts an engine thread; false when the system cannot make one.
bool StartEngineThread(std::function<void()> body);

// While JoinOpenVpnRuns waits, no run is started again.
bool OpenVpnRunsClosing();

// For the window's close: ends every run and waits, at most bound in all, until every engine
// thread has ended, and joins them. Each openvpn still running gets SIGTERM, and SIGKILL when it
// has not ended after three quarters of the bound; no run is started again meanwhile.
// whileWaiting runs between short waits (the window passes its event processing, so that a box
// a monitor shows can still be answered). true when every thread was joined; a thread that is
// still stuck (in a box nobody answers) is left to the end of the process and logged.
bool JoinOpenVpnRuns(std::chrono::milliseconds bound,
                     const std::function<void()>& whileWaiting = {});

}  // namespace quelin
