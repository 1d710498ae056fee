/*
 * Loads libsecret when asked and fills a table of its functions, each found by its symbol name,
 * for the credential code to call. Load opens the library, then looks up every function in turn.
 * The first name not found ends the search, and that name goes into the error. Secret hands Load
 * to LoadOnce, which returns the table or the error.
 */
#include "platform/secret_library.h"

#include "platform/loaded_library.h"

namespace quelin {
namespace {

// The runtime name of the library the headers belong to (Debian: libsecret-1-0). GIO, GObject and
// GLib come with it; their functions are found through it.
constexpr const char* kLibraryName = "libsecret-1.so.0";

using Loaded = LoadedLibrary<SecretLibrary>;

// A failed step sets only error and returns at once; ready is set only at the end, so a Loaded
// with ready false may hold a partly filled table.
Loaded Load() {
  Loaded loaded;
  // Never closed: GLib's types and the bus connection it shares live as long as the process.
  std::string why;
  // why receives OpenLibrary's reason and is repeated after the fixed prefix; the handle is never
  // kept for closing.
  void* const library = OpenLibrary(kLibraryName, why);
  if (!library) {
    loaded.error = "the password store's library could not be loaded: " + why;
    return loaded;
  }
  // f refers into loaded.functions, so each FindFunction writes its pointer straight into the
  // table that is returned.
  SecretLibrary& f = loaded.functions;
  std::string missing;
  // The && chain stops at the first symbol that is not found, so missing names only that one and
  // the pointers after it are not looked up.
  const bool found =
      FindFunction(library, "secret_service_get_sync", f.serviceGetSync, missing) &&
      FindFunction(library, "secret_service_search_sync", f.serviceSearchSync, missing) &&
      FindFunction(library, "secret_collection_for_alias_sync", f.collectionForAliasSync,
                   missing) &&
      FindFunction(library, "secret_collection_get_locked", f.collectionGetLocked, missing) &&
      FindFunction(library, "secret_item_create_sync", f.itemCreateSync, missing) &&
      FindFunction(library, "secret_item_delete_sync", f.itemDeleteSync, missing) &&
      FindFunction(library, "secret_item_get_locked", f.itemGetLocked, missing) &&
      FindFunction(library, "secret_item_get_secret", f.itemGetSecret, missing) &&
      FindFunction(library, "secret_value_new", f.valueNew, missing) &&
      FindFunction(library, "secret_value_unref", f.valueUnref, missing) &&
      FindFunction(library, "secret_value_unref_to_password", f.valueUnrefToPassword, missing) &&
      FindFunction(library, "secret_password_free", f.passwordFree, missing) &&
      FindFunction(library, "g_bus_get_sync", f.busGetSync, missing) &&
      FindFunction(library, "g_dbus_connection_set_exit_on_close", f.connectionSetExitOnClose,
                   missing) &&
      FindFunction(library, "g_cancellable_new", f.cancellableNew, missing) &&
      FindFunction(library, "g_cancellable_cancel", f.cancellableCancel, missing) &&
      FindFunction(library, "g_object_unref", f.objectUnref, missing) &&
      FindFunction(library, "g_list_free_full", f.listFreeFull, missing) &&
      FindFunction(library, "g_clear_error", f.clearError, missing) &&
      FindFunction(library, "g_hash_table_new", f.hashTableNew, missing) &&
      FindFunction(library, "g_hash_table_insert", f.hashTableInsert, missing) &&
      FindFunction(library, "g_hash_table_unref", f.hashTableUnref, missing) &&
      FindFunction(library, "g_str_hash", f.strHash, missing) &&
      FindFunction(library, "g_str_equal", f.strEqual, missing);
  if (!found) {
    loaded.error = std::string("the password store's library lacks ") + missing;
    return loaded;
  }
  // Reached only when every lookup in the chain succeeded.
  loaded.ready = true;
  return loaded;
}

}  // namespace

const SecretLibrary* Secret(std::string& error) {
  return LoadOnce(Load, error);
}

}  // namespace quelin
