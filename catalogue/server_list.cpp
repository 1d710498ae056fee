#include "catalogue/server_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/address_rules.h"
#include "catalogue/builtin_servers.h"
#include "catalogue/service_http.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "diagnostics/Log.h"
#include "platform/spelled_out_controls.h"

namespace quelin {
namespace {

constexpr std::size_t kShownLength = 200;
constexpr std::size_t kMaxVersionLength = 20;

// A text from the list as it may appear in a log line: control characters spelled out, long ones
// cut.
std::u16string Shown(std::u16string_view text) {
  std::u16string shown = SpelledOutControls(text.substr(0, kShownLength));
  if (text.size() > kShownLength)
    shown += u"...";
  return shown;
}

// The reason the record's address must not be used, or empty when it may.
std::u16string_view Unusable(const AServer& server, const std::u16string& upperProtocol) {
  static const std::u16string kOpenVpn = LocaleUpper(u"openvpn");
  static const std::u16string kL2tp = LocaleUpper(u"l2tp");
  static const std::u16string kPptp = LocaleUpper(u"pptp");
  if (upperProtocol == kOpenVpn && !IsPlainFileName(server.address)) {
    return u"is not a plain profile file name";
  }
  if ((upperProtocol == kL2tp || upperProtocol == kPptp) && !IsHostNameOrIp(server.address)) {
    return u"is not a host name or IP address";
  }
  return {};
}

// The list's lines, without the carriage return of a CR LF line end.
std::vector<std::u16string> ListLines(const std::u16string& text) {
  std::vector<std::u16string> lines = *Split(text, u'\n');
  for (std::u16string& line : lines) {
    if (!line.empty() && line.back() == u'\r')
      line.pop_back();
  }
  return lines;
}

// Digits separated by single dots, short enough for the notice: anything else the list names is
// not shown to the user.
bool LooksLikeVersion(std::u16string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength)
    return false;
  bool digitBefore = false;
  for (const char16_t c : version) {
    if (c == u'.' && digitBefore) {
      digitBefore = false;
    } else if (c >= u'0' && c <= u'9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// The cached list's bytes, or nothing when there is none or it cannot be used: only a regular
// file within the download's size cap is read (opened without blocking, so a pipe put in its
// place cannot hold up the start).
std::optional<std::string> ReadCachedList(const std::string& cacheFile) {
  const int fd = open(cacheFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= kMaxServerListBytes) {
    std::string content;
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 &&
           content.size() + static_cast<std::size_t>(got) <= kMaxServerListBytes) {
      content.append(buffer, static_cast<std::size_t>(got));
    }
    // A file that grew past the cap while being read is not used either.
    if (got == 0)
      bytes = std::move(content);
  }
  close(fd);
  return bytes;
}

// Replaces the cached list whole (temp file, rename), so that a start never reads half of one. A
// cache that cannot be written is no fault: the next start falls back to the built-in servers.
void KeepCachedList(const std::string& cacheFile, const std::string& body) {
  const std::string temp = cacheFile + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  std::size_t written = 0;
  while (written < body.size()) {
    const ssize_t now = write(fd, body.data() + written, body.size() - written);
    if (now <= 0)
      break;
    written += static_cast<std::size_t>(now);
  }
  const bool whole = written == body.size();
  if (close(fd) != 0 || !whole || rename(temp.c_str(), cacheFile.c_str()) != 0)
    unlink(temp.c_str());
}

void ShowVersionNotice(IDialogs& dialogs, const std::u16string& version,
                       const ServiceSettings& settings) {
  dialogs.ShowMessage("There is a new version " + ToUtf8(version) + " of the VPN client. Go to " +
                      settings.WebBase() + " and download the latest version");
}

}  // namespace

std::u16string AppendServerLines(ServerCatalogue& catalogue,
                                 const std::vector<std::u16string>& lines, std::size_t fieldCount) {
  std::u16string version;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto fields = Split(lines[index], u';');
    if (fields->size() != fieldCount)
      continue;
    auto server = MakeServer(*fields);
    if (!server)
      continue;
    const std::u16string_view reason = Unusable(*server, LocaleUpper(server->protocol));
    if (!reason.empty()) {
      WriteLog(u"Server list line " + FromUtf8(std::to_string(index + 1)) +
               u" skipped: the address \"" + Shown(server->address) + u"\" " +
               std::u16string(reason));
      continue;
    }
    catalogue.Append(std::move(server));
    if (fieldCount > 4)
      version = (*fields)[4];
  }
  return version;
}

ServerListRequest MakeServerListRequest(const ServiceSettings& settings) {
  return {settings.WebBase() + kServerListPath, ServiceHttpLimits(settings, kMaxServerListBytes)};
}

void LoadStandInServers(ServerCatalogue& catalogue, const ServiceSettings& settings,
                        const std::string& cacheFile) {
  if (!cacheFile.empty()) {
    if (const std::optional<std::string> cached = ReadCachedList(cacheFile))
      AppendServerLines(catalogue, ListLines(DecodeLocal8Bit(*cached)), 5);
  }
  if (catalogue.empty())
    AppendServerLines(catalogue, BuiltinServerLines(FromUtf8(settings.serviceDomain)), 4);
}

void TakeServerList(ServerCatalogue& catalogue, const HttpResponse& response,
                    const ServiceSettings& settings, const std::u16string& clientVersion,
                    IDialogs& dialogs, const std::string& cacheFile,
                    const std::function<void()>& listsChanged) {
  std::string failure = response.error;
  std::u16string version;
  ServerCatalogue downloaded;
  if (response.ok) {
    version = AppendServerLines(downloaded, ListLines(DecodeLocal8Bit(response.body)), 5);
    // A captive portal's page or an empty answer is no list: the list shown serves better than
    // an empty window.
    if (downloaded.empty()) {
      failure = "The answer from " + HostOfAddress(MakeServerListRequest(settings).url) +
                " holds no usable server line";
    }
  }
  if (!failure.empty()) {
    WriteLog(u"Exception on getting server list: " + FromUtf8(failure));
    return;
  }
  catalogue = std::move(downloaded);
  if (!cacheFile.empty())
    KeepCachedList(cacheFile, response.body);
  if (listsChanged)
    listsChanged();
  if (version.empty() || version == clientVersion)
    return;
  if (!LooksLikeVersion(version)) {
    WriteLog(u"Server list: the version \"" + Shown(version) +
             u"\" is not a version number and is ignored");
    return;
  }
  ShowVersionNotice(dialogs, version, settings);
}

void GetServerList(ServerCatalogue& catalogue, IHttp& http, const ServiceSettings& settings,
                   const std::u16string& clientVersion, IDialogs& dialogs,
                   const std::string& cacheFile) {
  LoadStandInServers(catalogue, settings, cacheFile);
  const ServerListRequest request = MakeServerListRequest(settings);
  TakeServerList(catalogue, http.Get(request.url, request.limits), settings, clientVersion, dialogs,
                 cacheFile, nullptr);
}

}  // namespace quelin
