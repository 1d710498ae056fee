#include "openvpn/process_control.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "openvpn/connection_scripts.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/openvpn_start.h"
#include "openvpn/output_monitor.h"
#include "openvpn/tunnel_dns_hook.h"

namespace quelin {

namespace {

// SIGTERM ends openvpn within about a second; a start waits that long and more for the previous
// run of its record to end.
constexpr std::chrono::seconds kPreviousRunBound{5};

constexpr std::size_t kProfilePathSize = 260;
// The profile is read in pieces of at most 255 characters, as lines of its size go.
constexpr int kProfileReadSize = 256;

struct PriorityName {
  const char* name;
  int niceValue;
};

constexpr PriorityName kPriorities[] = {
    {"IDLE_PRIORITY_CLASS", 19},  {"BELOW_NORMAL_PRIORITY_CLASS", 10},
    {"NORMAL_PRIORITY_CLASS", 0}, {"ABOVE_NORMAL_PRIORITY_CLASS", -5},
    {"HIGH_PRIORITY_CLASS", -10},
};

EngineConnection& Record(int connection) {
  return engineOptions.connections[connection];
}

// One connection at a time for old versions. The starting record's own earlier run has ended (its
// slot is claimed), whatever its state still says.
bool AnotherRecordInUse(int connection) {
  for (int index = 0; index < engineOptions.connectionCount && index < kMaxConnections; ++index) {
    const std::int32_t state = Record(index).state;
    if (index != connection && state != Disconnected && state != Disconnecting)
      return true;
  }
  return false;
}

std::string ProfilePath(const EngineConnection& record) {
  std::string path = record.profileDir;
  if (path.empty() || path.back() != '/')
    path += '/';
  return path + record.profileFile;
}

// The tunnel's name-server options come after --config, so that they win over the profile's.
std::vector<std::string> OpenVpnArguments(const EngineConnection& record,
                                          const std::string& socketPath,
                                          const std::vector<std::string>& dnsOptions) {
  std::vector<std::string> arguments{"openvpn",
                                     "--config",
                                     record.profileFile,
                                     "--management",
                                     socketPath,
                                     "unix",
                                     "--management-query-passwords"};
  arguments.insert(arguments.end(), dnsOptions.begin(), dnsOptions.end());
  return arguments;
}

// The arguments as one line for messages and the log, the profile in quotes.
std::string CommandLineText(const EngineConnection& record, const std::string& socketPath,
                            const std::vector<std::string>& dnsOptions) {
  std::string text = std::string("openvpn --config \"") + record.profileFile + "\" --management " +
                     socketPath + " unix --management-query-passwords";
  for (const std::string& option : dnsOptions)
    text += " " + option;
  return text;
}

// A start that fails after claiming the slot: free it and report the end to the poll.
bool FailStart(int connection) {
  // Every failed start has told the user why (or the user declined, or the client is closing).
  Record(connection).endExplained = 1;
  // Settled while the slot is held: a start claiming it next sets its own state.
  Record(connection).state = Disconnected;
  ReleaseRunSlot(connection);
  return false;
}

// Ends a run that has no monitor: nothing else would ever see its end.
void EndUnmonitoredRun(int connection) {
  SignalRun(connection, SIGTERM);
  ReleaseRunResources(connection);
  FailStart(connection);
}

void OnUnreachableChannel(int connection, const std::string& socketPath) {
  WriteEngineLog("OpenVPN did not open its management socket " + socketPath +
                 " in time; it is stopped.");
  Record(connection).endExplained = 1;
  SignalRun(connection, SIGTERM);
  ShowEngineMessage(1222, {socketPath});
}

// openvpn waits for credentials it does not take (an empty user name, say) for ever. The run ends
// while connecting, so the user is told the login failed.
void OnCredentialsNotTaken(int connection) {
  WriteEngineLog("OpenVPN did not take the user name and password: it said nothing more within " +
                 std::to_string(ManagementChannel::kExchangeBound.count()) +
                 " seconds of them; it is stopped.");
  if (const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection))
    run->credentialsNotTaken = true;
  SignalRun(connection, SIGTERM);
}

}  // namespace

bool StartOpenVpn(int connection, const std::function<void(EngineConnection&)>& fillTexts) {
  if (!ClaimRunSlot(connection, kPreviousRunBound)) {
    // The previous run's own end is still to be reported; the state is left to it. That end
    // stands for this start, whose failure the message explains.
    Record(connection).endExplained = 1;
    ShowEngineMessage(1221);
    return false;
  }
  if (fillTexts)
    fillTexts(Record(connection));
  // From here the poll sees a run starting, also while a question of the start is open.
  Record(connection).state = Connecting;
  return RestartOpenVpn(connection);
}

void RefuseStart(int connection) {
  // A slot still claimed is a previous run that is still ending: its end is the one reported,
  // for a refusal the caller has explained.
  if (ClaimRunSlot(connection, std::chrono::milliseconds(0)))
    FailStart(connection);
  else
    Record(connection).endExplained = 1;
}

bool RestartOpenVpn(int connection) {
  EngineConnection& record = Record(connection);
  record.endExplained = 0;
  record.loginRefused = 0;
  if (OpenVpnRunsClosing()) {
    WriteEngineLog("OpenVPN is not started: the client is closing.");
    return FailStart(connection);
  }
  if (engineOptions.oldVersion == 1 && AnotherRecordInUse(connection)) {
    ShowEngineMessage(1203);
    return FailStart(connection);
  }
  if (ProfileHasLogOption(connection, "log ") || ProfileHasLogOption(connection, "log-append ")) {
    if (!AskEngineQuestion(1250))
      return FailStart(connection);
  }
  record.authFailed = 0;
  CreateExitEvent(connection);
  int niceValue = 0;
  if (!PriorityClassFromName(engineOptions.priority, niceValue))
    return FailStart(connection);
  if (engineOptions.logAppend[0] != '0' && engineOptions.logAppend[0] != '1') {
    ShowEngineMessage(1207, {engineOptions.logAppend});
    return FailStart(connection);
  }

  auto run = std::make_shared<OpenVpnRun>();
  std::string error;
  run->socketFolder = ManagementSocketFolder::Create(error);
  const std::string socketPath = run->socketFolder ? run->socketFolder->SocketPath() : "";
  const TunnelDnsOptions dns = TunnelDnsOpenVpnOptions(ProfilePath(record));
  const std::string commandLine = CommandLineText(record, socketPath, dns.arguments);
  if (!run->socketFolder) {
    WriteEngineLog(error);
    ShowEngineMessage(1217, {engineOptions.exePath, commandLine, record.profileDir});
    return FailStart(connection);
  }

  RunPreconnectScript(connection);

  const OpenVpnStart start = ChooseOpenVpnStart(
      engineOptions.exePath, OpenVpnArguments(record, socketPath, {}), dns.arguments);
  run->throughHelper = start.throughHelper;
  ProcessSpec spec;
  spec.program = start.program;
  spec.arguments = start.arguments;
  spec.workingFolder = record.profileDir;
  spec.niceValue = niceValue;
  // A client that crashes or is killed must not leave the tunnel up, owned by nobody.
  spec.endWithClient = true;
  run->process = Process::Start(spec, error);
  if (!run->process) {
    WriteEngineLog(error);
    ShowEngineMessage(1217, {engineOptions.exePath, commandLine, record.profileDir});
    return FailStart(connection);
  }
  WriteEngineLog("OpenVPN started: " + commandLine + " in " + record.profileDir + ", exit event " +
                 record.exitEventName +
                 (start.throughHelper ? ", through " + OpenVpnStartText(start) : "") + "." +
                 (dns.note.empty() || start.throughHelper ? "" : " Note: " + dns.note + "."));
  record.inputWriter = run->process->ReleaseInputWriter();
  record.outputReader = run->process->ReleaseOutputReader();
  record.process = run->process->Id();
  // The run is in place before exitEvent shows it, so a stop that sees exitEvent can signal it.
  SetCurrentRun(connection, run);
  record.exitEvent = run->process->Id();
  // A stop that came while starting (during the pre-connect script, say) found no run to signal;
  // so did a close that began then.
  if (OpenVpnRunsClosing() || record.state == Disconnecting)
    SignalRun(connection, SIGTERM);

  ManagementChannel::Bounds bounds;
  if (start.throughHelper)
    bounds.connect = kHelperConnectBound;
  run->SetChannel(ManagementChannel::Start(
      socketPath, connection, bounds,
      {[connection, socketPath] { OnUnreachableChannel(connection, socketPath); },
       [connection] { OnCredentialsNotTaken(connection); }},
      error));
  if (!run->channel || !StartEngineThread([connection] { StatusThread(connection); })) {
    if (!error.empty())
      WriteEngineLog(error);
    ShowEngineMessage(1219);
    EndUnmonitoredRun(connection);
    return false;
  }
  return true;
}

void StopOpenVpn(int connection) {
  if (!MarkStopRequested(connection))
    return;
  RunDisconnectScript(connection);
  SignalRun(connection, SIGTERM);
}

void CreateExitEvent(int connection) {
  EngineConnection& record = Record(connection);
  record.exitEvent = 0;
  if (engineOptions.oldVersion == 1) {
    CopyToField(record.exitEventName, "openvpn_exit");
  } else {
    CopyToField(record.exitEventName, "morvane_exit_event_" + std::to_string(connection));
  }
}

bool PriorityClassFromName(const char* priority, int& niceValue) {
  for (const PriorityName& entry : kPriorities) {
    if (std::strcmp(priority, entry.name) == 0) {
      niceValue = entry.niceValue;
      return true;
    }
  }
  ShowEngineMessage(1206, {priority});
  return false;
}

bool ProfileHasLogOption(int connection, const char* prefix) {
  const std::string path = ProfilePath(Record(connection));
  // A cut path would name another file: one too long is as unreadable as a missing one.
  std::FILE* profile = path.size() < kProfilePathSize ? std::fopen(path.c_str(), "re") : nullptr;
  if (!profile) {
    ShowEngineMessage(1514, {path});
    return false;
  }
  bool found = false;
  char line[kProfileReadSize];
  while (!found && std::fgets(line, sizeof line, profile))
    found = std::strncmp(line, prefix, 4) == 0;
  std::fclose(profile);
  return found;
}

void StatusThread(int connection) {
  EngineConnection& record = Record(connection);
  if (record.restartPending == 1)
    record.restartPending = 0;
  if (!StartEngineThread([connection] { MonitorOutput(connection); })) {
    ShowEngineMessage(1243);
    EndUnmonitoredRun(connection);
  }
}

}  // namespace quelin
