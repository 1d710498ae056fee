#include "platform/curl_library.h"

#include "platform/loaded_library.h"

namespace quelin {
namespace {

// The runtime name of the library the headers belong to (Debian: libcurl4).
constexpr const char* kLibraryName = "libcurl.so.4";

using Loaded = LoadedLibrary<CurlLibrary>;

Loaded Load() {
  Loaded loaded;
  // Never closed: curl_global_init's state and the library live as long as the process.
  std::string why;
  void* const library = OpenLibrary(kLibraryName, why);
  if (!library) {
    loaded.error = "The HTTP library could not be loaded: " + why;
    return loaded;
  }
  decltype(&curl_global_init) globalInit = nullptr;
  CurlLibrary& f = loaded.functions;
  std::string missing;
  const bool found = FindFunction(library, "curl_global_init", globalInit, missing) &&
                     FindFunction(library, "curl_easy_init", f.easyInit, missing) &&
                     FindFunction(library, "curl_easy_setopt", f.easySetopt, missing) &&
                     FindFunction(library, "curl_easy_perform", f.easyPerform, missing) &&
                     FindFunction(library, "curl_easy_getinfo", f.easyGetinfo, missing) &&
                     FindFunction(library, "curl_easy_cleanup", f.easyCleanup, missing) &&
                     FindFunction(library, "curl_easy_strerror", f.easyStrerror, missing) &&
                     FindFunction(library, "curl_slist_append", f.slistAppend, missing) &&
                     FindFunction(library, "curl_slist_free_all", f.slistFreeAll, missing);
  if (!found) {
    loaded.error =
        "The HTTP library could not be loaded: " + std::string(kLibraryName) + " lacks " + missing;
    return loaded;
  }
  // Not safe to race with itself or with other curl calls: it runs here, once, before any.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "The HTTP library could not be initialised";
    return loaded;
  }
  loaded.ready = true;
  return loaded;
}

}  // namespace

const CurlLibrary* Curl(std::string& error) {
  return LoadOnce(Load, error);
}

}  // namespace quelin
