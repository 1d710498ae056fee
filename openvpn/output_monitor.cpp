#include "openvpn/output_monitor.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <QString>

#include "diagnostics/Log.h"
#include "openvpn/connection_scripts.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/fatal_error_watch.h"
#include "openvpn/output_reader.h"
#include "openvpn/process_control.h"

namespace quelin {

namespace {

constexpr const char* kAuthenticationFailures[] = {
    "TLS Error: Need PEM pass phrase for private key",
    "EVP_DecryptFinal:bad decrypt",
    "PKCS12_parse:mac verify failure",
    "Received AUTH_FAILED control message",
    "Auth username is empty",
    // openvpn 2.6 words a rejected login this way.
    "AUTH: Received control message: AUTH_FAILED",
};
constexpr char kCertificateExpired[] = "error=certificate has expired";
constexpr char kCertificateNotYetValid[] = "error=certificate is not yet valid";
constexpr char kRestartReport[] = "process restarting";

// openvpn echoes the management commands it gets; it hides the password itself, the user name
// is hidden here.
constexpr std::string_view kUserNameCommand = "MANAGEMENT: CMD 'username ";
constexpr std::string_view kHiddenUserNameCommand = "MANAGEMENT: CMD 'username [...]'";

bool Contains(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

bool IsAuthenticationFailure(std::string_view line) {
  for (const char* failure : kAuthenticationFailures) {
    if (Contains(line, failure))
      return true;
  }
  return false;
}

void CountAuthenticationFailure(EngineConnection& record) {
  ++record.authFailures;
  record.authFailed = 1;
  record.restartPending = 1;
}

void LogOutputLine(std::string_view text) {
  const std::size_t command = text.find(kUserNameCommand);
  if (command == std::string_view::npos) {
    WriteEngineLog(text);
    return;
  }
  WriteEngineLog(std::string(text.substr(0, command)).append(kHiddenUserNameCommand));
}

// Counts the rejections of the run that its two sources have shown since the last look: the
// larger of the two counts, not their sum.
void CountNewFailures(int connection, OpenVpnRun& run) {
  const int channelFailures = run.channel ? run.channel->AuthenticationFailures() : 0;
  const int failures = std::max(run.outputFailures, channelFailures);
  for (; run.countedFailures < failures; ++run.countedFailures)
    CountAuthenticationFailure(engineOptions.connections[connection]);
}

void CountOutputFailure(int connection) {
  const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection);
  if (!run) {
    CountAuthenticationFailure(engineOptions.connections[connection]);
    return;
  }
  ++run->outputFailures;
  CountNewFailures(connection, *run);
}

// openvpn set to try a refused login again (auth-retry) restarts and asks again, for ever; once
// the run has used up its attempts, it is ended instead. It ends while connecting, with its
// failures counted, so it settles as a refused login: Disconnected, not started again.
void EndWhenAttemptsAreUsedUp(int connection, std::string_view line) {
  const EngineConnection& record = engineOptions.connections[connection];
  if (!Contains(line, kRestartReport) || record.authFailures < engineOptions.passphraseAttempts)
    return;
  const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection);
  if (!run || run->attemptsUsedUp)
    return;
  run->attemptsUsedUp = true;
  WriteEngineLog("OpenVPN: the login was refused " + std::to_string(record.authFailures) +
                 " time(s), as many as allowed; the connection is stopped.");
  SignalRun(connection, SIGTERM);
}

// Steps 2 to 4 of a line while connecting or reconnecting: the same in both states.
void OnFailureLines(int connection, std::string_view line) {
  if (IsAuthenticationFailure(line))
    CountOutputFailure(connection);
  EndWhenAttemptsAreUsedUp(connection, line);
  EngineConnection& record = engineOptions.connections[connection];
  if (Contains(line, kCertificateExpired)) {
    record.endExplained = 1;
    StopOpenVpn(connection);
    ShowEngineMessage(1225);
  }
  if (Contains(line, kCertificateNotYetValid)) {
    record.endExplained = 1;
    StopOpenVpn(connection);
    ShowEngineMessage(1226);
  }
}

void HandleLine(int connection, std::string_view line) {
  const EngineConnection& record = engineOptions.connections[connection];
  if (record.state == Connecting)
    OnConnectingLine(connection, line);
  if (record.state == Connected)
    OnConnectedLine(connection, line);
  if (record.state == Reconnecting)
    OnReconnectingLine(connection, line);
}

// The run that never came up, or went down while restarting: ends, unless an authentication
// failure still leaves attempts (then the state stays Disconnecting). true when it ended.
bool EndFailedRun(EngineConnection& record) {
  record.state = Disconnecting;
  if (record.authFailed == 1 && record.authFailures < engineOptions.passphraseAttempts)
    return false;
  record.authFailures = 0;
  return true;
}

// A run that never came up because openvpn stopped on an error of its own: the user is told that
// error, not that the login failed.
void ExplainFatalError(int connection, const FatalErrorWatch& fatal) {
  EngineConnection& record = engineOptions.connections[connection];
  if (fatal.kind() == FatalErrorWatch::Kind::None)
    return;
  record.endExplained = 1;
  switch (fatal.kind()) {
    case FatalErrorWatch::Kind::Options:
      ShowEngineMessage(1232, {record.profileFile, fatal.text()});
      break;
    case FatalErrorWatch::Kind::TunnelDevice:
      ShowEngineMessage(1231, {fatal.text()});
      break;
    default:
      ShowEngineMessage(1230, {fatal.text()});
      break;
  }
}

// Settles the state once the output has ended; true when the connection is to start again.
// loginFailed: the engine ended the run because openvpn did not take the credentials.
bool SettleFinalState(int connection, const FatalErrorWatch& fatal, bool loginFailed) {
  EngineConnection& record = engineOptions.connections[connection];
  switch (record.state) {
    case Connected:
      record.authFailures = 0;
      // Message 1229 tells of this end; a window that missed the tunnel coming up adds none.
      record.endExplained = 1;
      record.state = Disconnected;
      ShowEngineMessage(1229, {record.displayName});
      return false;
    case Connecting:
      if (EndFailedRun(record)) {
        if (record.authFailed == 1 || loginFailed)
          record.loginRefused = 1;
        else
          ExplainFatalError(connection, fatal);
        record.state = Disconnected;
        record.restartPending = 0;
      }
      return false;
    case Reconnecting:
      if (EndFailedRun(record)) {
        record.endExplained = 1;
        ShowEngineMessage(1233, {record.displayName});
        record.state = Disconnected;
        record.restartPending = 0;
      }
      return false;
    case Disconnecting:
      record.authFailures = 0;
      return ClaimRestart(connection);
    default:
      return false;
  }
}

}  // namespace

void WriteEngineLog(std::string_view text) {
  WriteLog(
      QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())).toStdU16String());
}

void MonitorOutput(int connection) {
  EngineConnection& record = engineOptions.connections[connection];
  const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection);
  // The start has set Connecting already, before this thread existed; setting it again here
  // would undo a stop that came in between.
  record.authFailed = 0;

  // The process is watched as well as the pipe: a program openvpn left behind (an up script's
  // background job) may hold the pipe open long after openvpn has ended.
  ChildOutputPipe output(record.outputReader,
                         run && run->process ? run->process->ExitWatch() : kNoDescriptor);
  ForgetPendingOutput(connection);
  char buffer[kOutputLineSize];
  std::size_t length = 0;
  FatalErrorWatch fatal;
  int read = 0;
  while ((read = ReadOutputLine(output, connection, buffer, &length)) == 1) {
    const std::string_view line(buffer, length);
    if (line.empty())
      continue;
    LogOutputLine(line);
    // Only a run that never came up is explained by openvpn's own error.
    if (record.state == Connecting)
      fatal.See(line);
    HandleLine(connection, line);
    if (run)
      CountNewFailures(connection, *run);
  }

  // A failed read has told the user with its own message.
  if (read < 0)
    record.endExplained = 1;
  ReleaseRunResources(connection);
  if (run)
    CountNewFailures(connection, *run);
  if (SettleFinalState(connection, fatal, run && run->credentialsNotTaken)) {
    // The run slot goes straight to the new run, already Connecting.
    RestartOpenVpn(connection);
  } else {
    ReleaseRunSlot(connection);
  }
}

void OnConnectingLine(int connection, std::string_view line) {
  EngineConnection& record = engineOptions.connections[connection];
  if (Contains(line, engineOptions.connectedText)) {
    RunConnectScript(connection);
    // A stop that came during the script wins: its Disconnecting stays.
    std::int32_t connecting = Connecting;
    record.state.compare_exchange_strong(connecting, Connected);
    record.authFailures = 0;
  }
  OnFailureLines(connection, line);
}

void OnConnectedLine(int connection, std::string_view line) {
  if (Contains(line, kRestartReport)) {
    std::int32_t connected = Connected;
    engineOptions.connections[connection].state.compare_exchange_strong(connected, Reconnecting);
  }
}

void OnReconnectingLine(int connection, std::string_view line) {
  // Back up after a restart: no connect script, the failure count stays.
  if (Contains(line, engineOptions.connectedText)) {
    std::int32_t reconnecting = Reconnecting;
    engineOptions.connections[connection].state.compare_exchange_strong(reconnecting, Connected);
  }
  OnFailureLines(connection, line);
}

}  // namespace quelin
