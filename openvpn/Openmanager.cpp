#include "openvpn/Openmanager.h"

#include <QByteArray>
#include <QCoreApplication>
#include <string>

#include "catalogue/profile_port.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/engine_settings.h"
#include "openvpn/management_channel.h"
#include "openvpn/process_control.h"
#include "openvpn/version_check.h"
#include "platform/queued_call.h"

namespace quelin {
namespace {

constexpr int kConnection = 0;

EngineConnection& Record() {
  return engineOptions.connections[kConnection];
}

// One text bound for a fixed engine field: what the user is told when it does not fit.
struct FieldText {
  const char* what;
  char* field;
  std::size_t fieldSize;
  QByteArray text;
  bool credential = false;  // goes to openvpn's management protocol
};

// The first field whose text does not fit (with its terminating zero), or nullptr.
const FieldText* FirstTooLong(const std::initializer_list<FieldText>& fields) {
  for (const FieldText& field : fields) {
    if (static_cast<std::size_t>(field.text.size()) >= field.fieldSize)
      return &field;
  }
  return nullptr;
}

// The first credential that holds a control character, or nullptr. openvpn's management protocol
// is line based: a line break would end the command early and send the rest as a command of its
// own, and a NUL would cut the text. A password pasted with its line end is the usual case.
const FieldText* FirstWithControlCharacter(const std::initializer_list<FieldText>& fields) {
  for (const FieldText& field : fields) {
    if (field.credential && HoldsControlCharacter(field.text.toStdString()))
      return &field;
  }
  return nullptr;
}

// How an ended run is reported. An end the engine has explained with a message of its own gets
// no other, even after a refused login.
OpenManagerEvent EndEvent(const EngineConnection& record) {
  if (record.endExplained == 1)
    return kOpenVpnEndExplained;
  if (record.loginRefused == 1)
    return kOpenVpnLoginRefused;
  return kOpenVpnDisconnected;
}

}  // namespace

TOpenManager::TOpenManager(IOpenManagerNotify* notify) : notifyTarget_(notify) {
  timer_.setInterval(kPollInterval);
  QObject::connect(&timer_, &QTimer::timeout, [this] { TimerProc(); });
  timer_.start();
  SetEngineStateListener(this, [this] {
    // Queued on the timer, so it runs on the user-interface thread and is dropped with the
    // manager; only while the poll runs, as Shutdown stops both.
    PostQueuedCall(&timer_, [this] {
      if (timer_.isActive())
        TimerProc();
    });
  });
}

TOpenManager::~TOpenManager() {
  ClearEngineStateListener(this);
  timer_.stop();
}

bool TOpenManager::Initialize(IRegistry& registry, IDialogs& dialogs) {
  return InitializeWithoutVersionCheck(registry, dialogs) && CheckOpenVpn();
}

bool TOpenManager::InitializeWithoutVersionCheck(IRegistry& registry, IDialogs& dialogs) {
  dialogs_ = &dialogs;
  SetEngineDialogs(&dialogs);
  ResetEngineOptions();
  ManagementSocketFolder::RemoveStale();
  const bool read = ReadEngineSettings(registry);
  versionCheck_ = read ? VersionCheck::Pending : VersionCheck::Failed;
  return read;
}

bool TOpenManager::CheckOpenVpn() {
  // It reads through connection 0's output slot: it runs before any run of that connection.
  if (versionCheck_ == VersionCheck::Pending)
    versionCheck_ = CheckOpenVpnVersion() ? VersionCheck::Passed : VersionCheck::Failed;
  return versionCheck_ == VersionCheck::Passed;
}

bool TOpenManager::Connect(const QString& userName, const QString& password,
                           const QString& profileFile) {
  const std::string profileDir = ServersFolder().string();
  engineOptions.connectionCount = 1;
  EngineConnection& record = Record();
  const std::initializer_list<FieldText> fields = {
      {"profile file name", record.profileFile, sizeof record.profileFile,
       profileFile.toLocal8Bit()},
      {"profile folder", record.profileDir, sizeof record.profileDir,
       QByteArray::fromStdString(profileDir)},
      {"user name", record.userName, sizeof record.userName, userName.toLocal8Bit(), true},
      {"password", record.password, sizeof record.password, password.toLocal8Bit(), true},
  };
  lastReportedState_ = Connecting;
  if (const FieldText* tooLong = FirstTooLong(fields)) {
    if (dialogs_) {
      dialogs_->ShowMessage("The " + std::string(tooLong->what) + " is too long: at most " +
                            std::to_string(tooLong->fieldSize - 1) + " bytes are allowed.");
    }
    // Nothing was started; the next tick ends the connecting look, or the end of a previous run
    // that is still ending does.
    RefuseStart(kConnection);
    return true;
  }
  if (const FieldText* refused = FirstWithControlCharacter(fields)) {
    if (dialogs_) {
      dialogs_->ShowMessage("The " + std::string(refused->what) +
                            " contains a line break or another control character, which cannot "
                            "be sent to the server. Please type it again.");
    }
    RefuseStart(kConnection);
    return true;
  }
  // openvpn takes an empty user name as no answer and waits for another one.
  if (userName.isEmpty()) {
    if (dialogs_)
      dialogs_->ShowMessage("Please type the user name of your VPN account.");
    RefuseStart(kConnection);
    return true;
  }
  if (versionCheck_ == VersionCheck::Pending && !CheckOpenVpn()) {
    RefuseStart(kConnection);
    return true;
  }
  // The start sets Connecting once the previous run has ended, so that a tick after this return
  // does not take the new run for one that has ended; a start that fails sets Disconnected
  // itself, so its end is reported too. The texts are written only then: the previous run may
  // still be reading them until it has ended.
  StartOpenVpn(kConnection, [&fields](EngineConnection& starting) {
    for (const FieldText& field : fields)
      CopyToField(field.field, field.fieldSize, field.text.toStdString());
    CopyToField(starting.displayName, "Name");
    engineOptions.passphraseAttempts = 1;
  });
  return true;
}

void TOpenManager::Disconnect() {
  StopOpenVpn(kConnection);
  notifyTarget_->StateChanged(kOpenVpnConnected);
}

bool TOpenManager::Shutdown(std::chrono::milliseconds bound) {
  ClearEngineStateListener(this);
  timer_.stop();
  StopOpenVpn(kConnection);
  // A monitor may be waiting for a message box, which is shown on this thread.
  const bool ended = JoinOpenVpnRuns(bound, [] { QCoreApplication::processEvents(); });
  // A thread that outlives the bound must not reach the dialogs after the window has gone.
  SetEngineDialogs(nullptr);
  return ended;
}

void TOpenManager::TimerProc() {
  const std::int32_t state = Record().state;
  if (state == lastReportedState_)
    return;
  if (state == Connected) {
    notifyTarget_->StateChanged(kOpenVpnConnected);
  } else if (state == Disconnected) {
    // The run has ended: this only moves the record to Disconnecting, so the state differs
    // from Disconnected and the end is reported once.
    // The end of a tunnel the window saw up is told as such, whatever the engine said.
    const bool sawTunnelUp = lastReportedState_ == Connected || lastReportedState_ == Reconnecting;
    const OpenManagerEvent end = sawTunnelUp ? kOpenVpnDisconnected : EndEvent(Record());
    StopOpenVpn(kConnection);
    notifyTarget_->StateChanged(end);
  }
  // The state that was reported, not a second reading: a change in between (the tunnel dropping
  // right after it came up) is reported on the next tick.
  lastReportedState_ = state;
}

}  // namespace quelin
