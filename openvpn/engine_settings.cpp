#include "openvpn/engine_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/output_monitor.h"
#include "platform/paths.h"

namespace quelin {
namespace {

// Windows' MAX_PATH, the bound of every folder and file text of the engine.
constexpr std::size_t kPathSize = 260;
// Where a desktop's standard programs live; stands in for the Windows folder of notepad.exe.
constexpr std::string_view kSystemProgramFolder = "/usr/bin";

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Folder of the installed openvpn with its trailing '/', searched on PATH and then in /usr/sbin
// (where Debian puts it, often outside a user's PATH); empty when there is none.
std::string InstalledOpenVpnFolder() {
  const char* path = std::getenv("PATH");
  const std::string search = std::string(path ? path : "") + ":/usr/sbin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos)
      end = search.size();
    const std::string folder = search.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/' && IsExecutableFile(folder + "/openvpn")) {
      return folder.back() == '/' ? folder : folder + "/";
    }
    start = end + 1;
  }
  return {};
}

// The unnamed value of SOFTWARE\OpenVPN, or the installed program's folder when the hive has no
// such key; always with a trailing '/'.
bool ReadInstallFolder(IRegistry& registry, std::string& folder) {
  if (registry.OpenKey(RegRoot::LocalMachine, kOpenVpnInstallKey) != kRegSuccess) {
    folder = InstalledOpenVpnFolder();
    if (folder.empty()) {
      ShowEngineMessage(1803);
      return false;
    }
    return true;
  }
  char buffer[kPathSize] = {};
  RegType type{};
  std::uint32_t size = sizeof buffer;
  if (registry.QueryValue(RegRoot::LocalMachine, kOpenVpnInstallKey, "", &type, buffer, &size) !=
          kRegSuccess ||
      type != RegType::String) {
    ShowEngineMessage(1804);
    return false;
  }
  buffer[kPathSize - 1] = '\0';
  folder = buffer;
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return true;
}

std::string WithinPath(std::string text) {
  if (text.size() >= kPathSize)
    text.resize(kPathSize - 1);
  return text;
}

// Replaces each %NAME% whose variable is set by its value; other percent signs stay as they are.
std::string ExpandEnvironment(std::string_view text) {
  std::string expanded;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (close != std::string_view::npos && close > i + 1) {
      const std::string name(text.substr(i + 1, close - i - 1));
      if (const char* value = std::getenv(name.c_str())) {
        expanded += value;
        i = close + 1;
        continue;
      }
    }
    expanded += text[i++];
  }
  return expanded;
}

// Leading decimal digits; text without them reads as 0.
std::int32_t LeadingNumber(const char* text) {
  std::int32_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    number = number * 10 + (*text - '0');
  return number;
}

struct SettingRow {
  const char* name;
  char* field;
  std::size_t fieldSize;
  std::string defaultText;
  // A numeric setting is parsed into target and must lie within [min, max], else message.
  std::int32_t* target = nullptr;
  std::int32_t min = 0;
  std::int32_t max = 0;
  int message = 0;
};

template <std::size_t N>
SettingRow Text(const char* name, char (&field)[N], std::string defaultText) {
  return {name, field, N, std::move(defaultText)};
}

template <std::size_t N>
SettingRow Number(const char* name, char (&field)[N], std::string defaultText, std::int32_t& target,
                  std::int32_t min, std::int32_t max, int message) {
  return {name, field, N, std::move(defaultText), &target, min, max, message};
}

// Fills the field from the stored value; false, with the field emptied, when the value is
// missing, too long for the field, or not text (an expandable string is text too: it is kept and
// expanded like any other).
bool ReadStoredText(IRegistry& registry, const char* valueName, char* field,
                    std::size_t fieldSize) {
  RegType type{};
  auto size = static_cast<std::uint32_t>(fieldSize);
  const RegResult result = registry.QueryValue(RegRoot::LocalMachine, kEngineSettingsKey, valueName,
                                               &type, field, &size);
  if (result == kRegSuccess && (type == RegType::String || type == RegType::ExpandString))
    return true;
  // A number may have left its raw bytes, unterminated, in the field.
  std::memset(field, 0, fieldSize);
  return false;
}

// The defaults that took the place of missing values, written back in one hive write: a first
// start pays for one durable write rather than one for each of the settings. A user who may not
// write the machine hive (the machine's, for an ordinary user) keeps them in memory, which is no
// error.
class DefaultWriteBack {
 public:
  explicit DefaultWriteBack(IRegistry& registry) : registry_(registry) {}

  void Add(const char* valueName, const char* defaultText) {
    pending_.push_back({valueName, RegValue{RegType::String, defaultText, 0}});
  }

  // false (message shown) when they cannot be written for another reason than access.
  bool Write() {
    if (pending_.empty())
      return true;
    const RegResult written =
        registry_.SetValues(RegRoot::LocalMachine, kEngineSettingsKey, pending_);
    if (written == kRegAccessDenied) {
      WriteEngineLog(
          "OpenVPN settings: the machine settings cannot be written by this user; missing values "
          "take their defaults for this run without being saved.");
    } else if (written != kRegSuccess) {
      // A failed write leaves the key as it was.
      if (registry_.OpenKey(RegRoot::LocalMachine, kEngineSettingsKey) == kRegSuccess)
        ShowEngineMessage(1811, {pending_.front().name.c_str()});
      else
        ShowEngineMessage(1809);
      return false;
    }
    pending_.clear();
    return true;
  }

 private:
  IRegistry& registry_;
  std::vector<RegNamedValue> pending_;
};

}  // namespace

bool ReadEngineSettings(IRegistry& registry) {
  std::string install;
  if (!ReadInstallFolder(registry, install))
    return false;

  // The folders where the client keeps its profiles and its log.
  const std::string profiles = WithinPath(ProfileFolder());
  std::string logFolder = LogFolder();
  if (logFolder.size() > 1)
    logFolder.pop_back();
  const std::string viewer = WithinPath(std::string(kSystemProgramFolder) + "/xdg-open");

  EngineOptions& o = engineOptions;
  const SettingRow rows[] = {
      Text("config_dir", o.configDir, profiles),
      Text("config_ext", o.configExt, "ovpn"),
      Text("exe_path", o.exePath, WithinPath(install + "openvpn")),
      Text("log_dir", o.logDir, WithinPath(logFolder)),
      Text("log_append", o.logAppend, "0"),
      Text("priority", o.priority, "NORMAL_PRIORITY_CLASS"),
      Text("log_viewer", o.logViewer, viewer),
      Text("editor", o.editor, viewer),
      Text("allow_edit", o.allowEdit, "1"),
      Text("allow_service", o.allowService, "0"),
      Text("allow_password", o.allowPassword, "1"),
      Text("allow_proxy", o.allowProxy, "1"),
      Text("service_only", o.serviceOnly, "0"),
      Text("show_balloon", o.showBalloon, "1"),
      Text("silent_connection", o.silentConnection, "0"),
      Text("show_script_window", o.showScriptWindow, "1"),
      Text("disconnect_on_suspend", o.disconnectOnSuspend, "1"),
      Number("passphrase_attempts", o.passphraseAttemptsText, "3", o.passphraseAttempts, 1, 9,
             1805),
      Number("connectscript_timeout", o.connectScriptTimeoutText, "15", o.connectScriptTimeout, 0,
             99, 1806),
      Number("disconnectscript_timeout", o.disconnectScriptTimeoutText, "10",
             o.disconnectScriptTimeout, 1, 99, 1807),
      Number("preconnectscript_timeout", o.preconnectScriptTimeoutText, "10",
             o.preconnectScriptTimeout, 1, 99, 1808),
  };
  DefaultWriteBack defaults(registry);
  for (const SettingRow& row : rows) {
    if (row.field[0] == '\0' && !ReadStoredText(registry, row.name, row.field, row.fieldSize)) {
      defaults.Add(row.name, row.defaultText.c_str());
      CopyToField(row.field, row.fieldSize, row.defaultText);
    }
    CopyToField(row.field, row.fieldSize, WithinPath(ExpandEnvironment(row.field)));
    if (!row.target)
      continue;
    *row.target = LeadingNumber(row.field);
    if (*row.target < row.min || *row.target > row.max) {
      // The defaults met before the faulty setting are kept, as a read that stopped there would.
      defaults.Write();
      ShowEngineMessage(row.message);
      return false;
    }
  }
  return defaults.Write();
}

}  // namespace quelin
