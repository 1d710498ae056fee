#pragma once
// libsecret, loaded when the credential store is first used rather than with the program: with
// GIO, GObject and what they bring it is about 1.5 MB that a start without a saved password never
// needs. The declarations still come from libsecret's and GLib's own headers, so every call is
// checked against them.

#include <libsecret/secret.h>

#include <string>

namespace quelin {

struct SecretLibrary {
  decltype(&secret_service_get_sync) serviceGetSync;
  decltype(&secret_service_search_sync) serviceSearchSync;
  decltype(&secret_collection_for_alias_sync) collectionForAliasSync;
  decltype(&secret_collection_get_locked) collectionGetLocked;
  decltype(&secret_item_create_sync) itemCreateSync;
  decltype(&secret_item_delete_sync) itemDeleteSync;
  decltype(&secret_item_get_locked) itemGetLocked;
  decltype(&secret_item_get_secret) itemGetSecret;
  decltype(&secret_value_new) valueNew;
  decltype(&secret_value_unref) valueUnref;
  decltype(&secret_value_unref_to_password) valueUnrefToPassword;
  decltype(&secret_password_free) passwordFree;
  decltype(&g_bus_get_sync) busGetSync;
  decltype(&g_dbus_connection_set_exit_on_close) connectionSetExitOnClose;
  decltype(&g_cancellable_new) cancellableNew;
  decltype(&g_cancellable_cancel) cancellableCancel;
  decltype(&g_object_unref) objectUnref;
  decltype(&g_list_free_full) listFreeFull;
  decltype(&g_clear_error) clearError;
  decltype(&g_hash_table_new) hashTableNew;
  decltype(&g_hash_table_insert) hashTableInsert;
  decltype(&g_hash_table_unref) hashTableUnref;
  decltype(&g_str_hash) strHash;
  decltype(&g_str_equal) strEqual;
};

// The process's libsecret, loaded by the first call from any thread; it stays until the process
// ends. nullptr when it cannot be loaded, with the reason in `error`.
const SecretLibrary* Secret(std::string& error);

}  // namespace quelin
