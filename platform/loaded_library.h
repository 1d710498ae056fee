#pragma once
// Libraries opened with dlopen when first needed rather than with the program, so that a start
// which never uses them does not map and relocate them. Each stays open until the process ends.

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace quelin {

// What loading a library made: its functions, or why they are not there.
template <typename Functions>
struct LoadedLibrary {
  Functions functions{};
  bool ready = false;
  std::string error;
};

// Opens `name` for good; nullptr with dlerror's reason in `error` when it cannot be opened.
inline void* OpenLibrary(const char* name, std::string& error) {
  void* const library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = why ? why : name;
  }
  return library;
}

// Looks `symbol` up as `function`'s type; the first name not found is kept in `missing`.
template <typename Function>
bool FindFunction(void* library, const char* symbol, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(library, symbol));
  if (!function && missing.empty())
    missing = symbol;
  return function != nullptr;
}

// Runs `load` once for the process, on whichever thread asks first, and keeps what it made (never
// freed, as the library). nullptr with the reason in `error` when loading failed.
template <typename Functions>
const Functions* LoadOnce(LoadedLibrary<Functions> (*load)(), std::string& error) {
  static std::once_flag once;
  static LoadedLibrary<Functions>* loaded = nullptr;
  std::call_once(once, [load] { loaded = new LoadedLibrary<Functions>(load()); });
  if (!loaded->ready) {
    error = loaded->error;
    return nullptr;
  }
  return &loaded->functions;
}

}  // namespace quelin
