#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace quelin {
namespace {

// The runtime name of the library the headers belong to (Debian: libcurl4).
constexpr const char* kLibraryName = "libcurl.so.4";

struct Loaded {
  CurlLibrary functions{};
  bool ready = false;
  std::string error;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function && error.empty())
    error = std::string(kLibraryName) + " lacks " + name;
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Never closed: curl_global_init's state and the library live as long as the process.
  void* const library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    loaded.error =
        std::string("The HTTP library could not be loaded: ") + (why ? why : kLibraryName);
    return loaded;
  }
  decltype(&curl_global_init) globalInit = nullptr;
  CurlLibrary& f = loaded.functions;
  std::string missing;
  const bool found = Find(library, "curl_global_init", globalInit, missing) &&
                     Find(library, "curl_easy_init", f.easyInit, missing) &&
                     Find(library, "curl_easy_setopt", f.easySetopt, missing) &&
                     Find(library, "curl_easy_perform", f.easyPerform, missing) &&
                     Find(library, "curl_easy_getinfo", f.easyGetinfo, missing) &&
                     Find(library, "curl_easy_cleanup", f.easyCleanup, missing) &&
                     Find(library, "curl_easy_strerror", f.easyStrerror, missing) &&
                     Find(library, "curl_slist_append", f.slistAppend, missing) &&
                     Find(library, "curl_slist_free_all", f.slistFreeAll, missing) &&
                     Find(library, "curl_free", f.free, missing) &&
                     Find(library, "curl_url", f.url, missing) &&
                     Find(library, "curl_url_set", f.urlSet, missing) &&
                     Find(library, "curl_url_get", f.urlGet, missing) &&
                     Find(library, "curl_url_cleanup", f.urlCleanup, missing);
  if (!found) {
    loaded.error = "The HTTP library could not be loaded: " + missing;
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
  static std::once_flag once;
  static Loaded* loaded = nullptr;  // never freed, as the library
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->ready) {
    error = loaded->error;
    return nullptr;
  }
  return &loaded->functions;
}

}  // namespace quelin
