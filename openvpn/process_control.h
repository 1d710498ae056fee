#pragma once
// Starts and stops openvpn for one connection record.
//
// A start runs "openvpn --config <profileFile> --management <socket> unix
// --management-query-passwords" (an argument vector, never a shell) in profileDir, with a
// private management socket through which the credentials travel, and hands the run to a status
// thread, which starts the run's output monitor and ends. From then on the monitor owns the run:
// it sees the output end, releases what the run held and settles the final state.
//
// A stop runs the disconnect script and then sends SIGTERM to openvpn (its graceful exit); it
// waits for nothing. exitEvent holds openvpn's pid while it runs: the stop's sign that there is a
// run to end.

#include <functional>

#include "openvpn/engine_options.h"
#include "openvpn/process_control_runs.h"

namespace quelin {

// Starts connection's openvpn. true when its status thread was created. The state becomes
// Connecting as soon as the previous run of the record has ended, so that a poll never takes a
// starting run for one that has ended (the monitor leaves it so). A start that fails sets it to
// Disconnected, so that whoever polls it learns of the end; one that finds the previous run of the
// record still ending after a bound (message 1221) leaves the state to that run, whose end is still
// reported, as explained. Called by the manager's Connect.
// fillTexts, when given, writes the record's texts (profile, user name, password...) once the
// previous run has ended and before this one starts: a run reads texts that nothing changes
// under it.
bool StartOpenVpn(int connection, const std::function<void(EngineConnection&)>& fillTexts = {});

// StartOpenVpn for a caller that already holds the record's run slot and has set Connecting: the
// monitor of the run that has just ended, starting the connection again (ClaimRestart).
bool RestartOpenVpn(int connection);

// For a start refused before it began (texts that do not fit), whose cause the caller has told
// the user: reports the end as a failed start does (Disconnected), unless the previous run of the
// record is still ending; then, as with message 1221, the state is left to that run, so that its
// end is reported once. Either end is marked as explained.
void RefuseStart(int connection);

// Sets Disconnecting; when openvpn runs for the record, runs the disconnect script and sends
// SIGTERM to it. A stop that finds no openvpn running while the record's earlier run is ending
// keeps that run from being started again.
void StopOpenVpn(int connection);

// Names the record's exit event ("morvane_exit_event_<index>", "openvpn_exit" for old versions)
// and clears exitEvent. There is no kernel object to make: the stop signals the process itself.
void CreateExitEvent(int connection);

// The nice value for a priority setting: IDLE_PRIORITY_CLASS 19, BELOW_NORMAL_PRIORITY_CLASS 10,
// NORMAL_PRIORITY_CLASS 0, ABOVE_NORMAL_PRIORITY_CLASS -5, HIGH_PRIORITY_CLASS -10 (exact match).
// Any other text: engine message 1206 and false.
bool PriorityClassFromName(const char* priority, int& niceValue);

// Whether a line of the record's profile starts with the first four characters of prefix ("log "
// or "log-append "). An unreadable profile: engine message 1514 and false.
bool ProfileHasLogOption(int connection, const char* prefix);

// The status thread of a run: clears restartPending and starts the run's monitor thread
// (message 1243 when it cannot, and the run is ended).
void StatusThread(int connection);

}  // namespace quelin
