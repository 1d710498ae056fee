#include "openvpn/connection_scripts.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"

namespace quelin {
namespace {

constexpr std::size_t kNameSize = 100;
constexpr std::size_t kPathSize = 256;
constexpr const char* kShell = "/bin/sh";

enum class ScriptMoment { Preconnect, Connect, Disconnect };

// The script's path in profileDir, or false when the connection can have no such script: a
// name or path that does not fit is not cut, since a cut name could run a different file.
bool ScriptPath(const EngineConnection& connection, ScriptMoment moment, char (&path)[kPathSize]) {
  std::string_view base;
  const char* suffix = "";
  switch (moment) {
    case ScriptMoment::Preconnect:
      base = connection.displayName;
      suffix = "_pre.sh";
      break;
    case ScriptMoment::Connect: {
      base = connection.profileFile;
      // The cut follows the configured extension, not the profile's own.
      const std::size_t extension = std::strlen(engineOptions.configExt) + 1;
      if (base.size() <= extension)
        return false;
      base.remove_suffix(extension);
      suffix = "_up.sh";
      break;
    }
    case ScriptMoment::Disconnect:
      base = connection.displayName;
      suffix = "_down.sh";
      break;
  }
  const std::string_view folder = connection.profileDir;
  const bool needsSeparator = folder.empty() || folder.back() != '/';
  const std::size_t nameLength = base.size() + std::strlen(suffix);
  if (base.empty() || nameLength >= kNameSize ||
      folder.size() + (needsSeparator ? 1 : 0) + nameLength >= kPathSize) {
    return false;
  }
  std::string text(folder);
  if (needsSeparator)
    text += '/';
  text.append(base).append(suffix);
  CopyToField(path, text);
  return true;
}

// Scripts still running when their wait ended. They are reaped by a later script's run once they
// have ended, so that none is left behind as a zombie.
struct LingeringScripts {
  std::mutex lock;
  std::vector<std::unique_ptr<Process>> scripts;
};

// Never destroyed: a thread may still run a script while the program ends.
LingeringScripts& Lingering() {
  static LingeringScripts* const lingering = new LingeringScripts;
  return *lingering;
}

// Reaps the scripts that have ended and keeps script (when given and still running) for later.
void ReapLingering(std::unique_ptr<Process> script = nullptr) {
  LingeringScripts& lingering = Lingering();
  std::lock_guard lock(lingering.lock);
  std::erase_if(lingering.scripts,
                [](const std::unique_ptr<Process>& each) { return each->HasEnded(); });
  if (script && !script->HasEnded())
    lingering.scripts.push_back(std::move(script));
}

bool Exists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

void RunScript(int index, ScriptMoment moment, int timeoutSeconds, bool reports) {
  ReapLingering();
  const EngineConnection& connection = engineOptions.connections[index];
  char path[kPathSize];
  if (!ScriptPath(connection, moment, path) || !Exists(path))
    return;

  // show_script_window has no meaning here: a script has no console of its own on Linux.
  ProcessSpec spec;
  spec.program = kShell;
  spec.arguments = {kShell, path};
  spec.workingFolder = connection.profileDir;
  spec.pipes = false;
  std::string error;
  std::unique_ptr<Process> script = Process::Start(spec, error);
  if (!script) {
    if (reports)
      ShowEngineMessage(1246, {path});
    return;
  }
  if (reports && timeoutSeconds == 0) {
    ReapLingering(std::move(script));
    return;
  }

  // Returns as soon as the script ends; the bound is that of checking once a second from 0 up to
  // the time-out.
  const bool ended = script->WaitForExit(std::chrono::seconds(timeoutSeconds + 1));
  const std::optional<int> exitCode = script->ExitCode();
  ReapLingering(std::move(script));
  if (!reports)
    return;
  if (!ended) {
    ShowEngineMessage(1249, {timeoutSeconds});
  } else if (!exitCode) {
    ShowEngineMessage(1247, {path});
  } else if (*exitCode != 0) {
    ShowEngineMessage(1248, {*exitCode});
  }
}

}  // namespace

void RunPreconnectScript(int connection) {
  RunScript(connection, ScriptMoment::Preconnect, engineOptions.preconnectScriptTimeout, false);
}

void RunConnectScript(int connection) {
  RunScript(connection, ScriptMoment::Connect, engineOptions.connectScriptTimeout, true);
}

void RunDisconnectScript(int connection) {
  RunScript(connection, ScriptMoment::Disconnect, engineOptions.disconnectScriptTimeout, false);
}

}  // namespace quelin
