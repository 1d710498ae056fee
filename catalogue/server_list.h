#pragma once
// Loading the server catalogue from the service at start, with a stand-in list until it answers
// (the last list it gave, kept in the user's cache, else the built-in servers), and a notice when
// the service distributes another client version.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/server.h"
#include "catalogue/service_settings.h"
#include "platform/dialogs.h"
#include "platform/http.h"

namespace quelin {

inline constexpr const char* kServerListPath = "/serverstxt.php";
// Far above any real list (a 100,000-server list is about 7 MB), small enough to hold in memory.
inline constexpr std::size_t kMaxServerListBytes = 16 * 1024 * 1024;

// The request for the list: its address on the web host and its limits.
struct ServerListRequest {
  std::string url;
  HttpLimits limits;
};
ServerListRequest MakeServerListRequest(const ServiceSettings& settings);

// The list the window shows until the service answers, and keeps when it fails: the last list
// downloaded, read from `cacheFile` exactly as a download is read (same size cap, same parsing,
// same address checks), when it yields a usable record; else the built-in servers. An empty
// `cacheFile` means there is no cache. Appends to `catalogue`, which the caller gives empty.
void LoadStandInServers(ServerCatalogue& catalogue, const ServiceSettings& settings,
                        const std::string& cacheFile);

// Takes the service's answer. A usable list replaces the catalogue, is kept in `cacheFile` (when
// not empty) for the next start, then `listsChanged` runs, then the version notice is shown when
// the list names a version other than `clientVersion` (and waits to be dismissed); a version that
// is not digits and dots is logged instead. A failed request, or an answer without one usable line,
// logs "Exception on getting server list: " with the cause and leaves the catalogue as it is.
// Raises nothing for a failed download.
void TakeServerList(ServerCatalogue& catalogue, const HttpResponse& response,
                    const ServiceSettings& settings, const std::u16string& clientVersion,
                    IDialogs& dialogs, const std::string& cacheFile,
                    const std::function<void()>& listsChanged);

// The whole of it at once, waiting for the service: the stand-in list, then the answer.
void GetServerList(ServerCatalogue& catalogue, IHttp& http, const ServiceSettings& settings,
                   const std::u16string& clientVersion, IDialogs& dialogs,
                   const std::string& cacheFile = {});

// Appends a record for every line of `fieldCount` fields ("protocol;address;country;city" and,
// for downloaded lines, the version); other lines are skipped silently. A line whose address the
// client could not use safely is skipped with a log line. Returns the version of the last record
// taken, empty when none names one.
std::u16string AppendServerLines(ServerCatalogue& catalogue,
                                 const std::vector<std::u16string>& lines, std::size_t fieldCount);

}  // namespace quelin
