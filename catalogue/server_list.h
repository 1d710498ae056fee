#pragma once
// Loading the server catalogue from the service at start, with the built-in servers as fallback
// and a notice when the service distributes another client version.

#include <cstddef>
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

// Fetches the list from the web host and appends its records to `catalogue`. On any failure of
// the request, and on an answer without one usable line, logs "Exception on getting server list: "
// with the cause and uses the built-in servers instead. Lines may end in LF or CR LF. When the
// list names a version other than `clientVersion`, shows the notice and waits for it to be
// dismissed; a version that is not digits and dots is logged instead. Raises nothing.
void GetServerList(ServerCatalogue& catalogue, IHttp& http, const ServiceSettings& settings,
                   const std::u16string& clientVersion, IDialogs& dialogs);

// Appends a record for every line of `fieldCount` fields ("protocol;address;country;city" and,
// for downloaded lines, the version); other lines are skipped silently. A line whose address the
// client could not use safely is skipped with a log line. Returns the version of the last record
// taken, empty when none names one.
std::u16string AppendServerLines(ServerCatalogue& catalogue,
                                 const std::vector<std::u16string>& lines, std::size_t fieldCount);

}  // namespace quelin
