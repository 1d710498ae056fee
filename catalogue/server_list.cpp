#include "catalogue/server_list.h"

#include <string_view>
#include <vector>

#include "catalogue/address_rules.h"
#include "catalogue/builtin_servers.h"
#include "catalogue/service_http.h"
#include "catalogue/split.h"
#include "catalogue/text.h"
#include "diagnostics/Log.h"

namespace quelin {
namespace {

constexpr std::size_t kShownLength = 200;
constexpr std::size_t kMaxVersionLength = 20;

// A text from the list as it may appear in a log line: control characters spelled out, long ones
// cut.
std::u16string Shown(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string shown;
  for (const char16_t c : text.substr(0, kShownLength)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      shown += u"\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else {
      shown += c;
    }
  }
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

void GetServerList(ServerCatalogue& catalogue, IHttp& http, const ServiceSettings& settings,
                   const std::u16string& clientVersion, IDialogs& dialogs) {
  const std::string address = settings.WebBase() + kServerListPath;
  const HttpResponse response = http.Get(address, ServiceHttpLimits(settings, kMaxServerListBytes));
  std::string failure = response.error;
  std::u16string version;
  if (response.ok) {
    const std::size_t before = catalogue.size();
    version = AppendServerLines(catalogue, ListLines(DecodeLocal8Bit(response.body)), 5);
    // A captive portal's page or an empty answer is no list: the built-in servers serve better
    // than an empty window.
    if (catalogue.size() == before) {
      failure = "The answer from " + HostOfAddress(address) + " holds no usable server line";
    }
  }
  if (!failure.empty()) {
    WriteLog(u"Exception on getting server list: " + FromUtf8(failure));
    AppendServerLines(catalogue, BuiltinServerLines(FromUtf8(settings.serviceDomain)), 4);
    return;
  }
  if (version.empty() || version == clientVersion)
    return;
  if (!LooksLikeVersion(version)) {
    WriteLog(u"Server list: the version \"" + Shown(version) +
             u"\" is not a version number and is ignored");
    return;
  }
  ShowVersionNotice(dialogs, version, settings);
}

}  // namespace quelin
