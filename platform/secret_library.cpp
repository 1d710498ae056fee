#include "platform/secret_library.h"

#include <dlfcn.h>

#include <mutex>

namespace quelin {
namespace {

// The runtime name of the library the headers belong to (Debian: libsecret-1-0). GIO, GObject and
// GLib come with it; their functions are found through it.
constexpr const char* kLibraryName = "libsecret-1.so.0";

struct Loaded {
  SecretLibrary functions{};
  bool ready = false;
  std::string error;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function)
    missing = name;
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Never closed: GLib's types and the bus connection it shares live as long as the process.
  void* const library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    loaded.error = std::string("the password store's library could not be loaded: ") +
                   (why ? why : kLibraryName);
    return loaded;
  }
  SecretLibrary& f = loaded.functions;
  std::string missing;
  const bool found =
      Find(library, "secret_service_get_sync", f.serviceGetSync, missing) &&
      Find(library, "secret_service_search_sync", f.serviceSearchSync, missing) &&
      Find(library, "secret_collection_for_alias_sync", f.collectionForAliasSync, missing) &&
      Find(library, "secret_collection_get_locked", f.collectionGetLocked, missing) &&
      Find(library, "secret_item_create_sync", f.itemCreateSync, missing) &&
      Find(library, "secret_item_delete_sync", f.itemDeleteSync, missing) &&
      Find(library, "secret_item_get_locked", f.itemGetLocked, missing) &&
      Find(library, "secret_item_get_secret", f.itemGetSecret, missing) &&
      Find(library, "secret_value_new", f.valueNew, missing) &&
      Find(library, "secret_value_unref", f.valueUnref, missing) &&
      Find(library, "secret_value_unref_to_password", f.valueUnrefToPassword, missing) &&
      Find(library, "secret_password_free", f.passwordFree, missing) &&
      Find(library, "g_bus_get_sync", f.busGetSync, missing) &&
      Find(library, "g_dbus_connection_set_exit_on_close", f.connectionSetExitOnClose, missing) &&
      Find(library, "g_cancellable_new", f.cancellableNew, missing) &&
      Find(library, "g_cancellable_cancel", f.cancellableCancel, missing) &&
      Find(library, "g_object_unref", f.objectUnref, missing) &&
      Find(library, "g_list_free_full", f.listFreeFull, missing) &&
      Find(library, "g_clear_error", f.clearError, missing) &&
      Find(library, "g_hash_table_new", f.hashTableNew, missing) &&
      Find(library, "g_hash_table_insert", f.hashTableInsert, missing) &&
      Find(library, "g_hash_table_unref", f.hashTableUnref, missing) &&
      Find(library, "g_str_hash", f.strHash, missing) &&
      Find(library, "g_str_equal", f.strEqual, missing);
  if (!found) {
    loaded.error = std::string("the password store's library lacks ") + missing;
    return loaded;
  }
  loaded.ready = true;
  return loaded;
}

}  // namespace

const SecretLibrary* Secret(std::string& error) {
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
