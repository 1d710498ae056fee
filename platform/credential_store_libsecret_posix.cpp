// ICredentialStore over the Secret Service with libsecret.
//
// libsecret's own convenience calls unlock a locked keyring, or create a missing default one,
// by showing a prompt and waiting for the user without a limit. This store only ever talks to
// an unlocked default collection and unlocked items, and reports anything else as not
// reachable. A watchdog thread cancels the call when the time limit passes, which also bounds
// a bus or daemon that takes a call and never answers.

#include <libsecret/secret.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/credential_store.h"

namespace quelin {
namespace {

const SecretSchema kPasswordSchema = {"org.quelin.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

// Cancels the cancellable when the limit passes before the owner goes out of scope.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
        timedOut_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool TimedOut() {
    std::lock_guard lock(mutex_);
    return timedOut_;
  }

 private:
  GCancellable* const cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool timedOut_ = false;
  std::thread watcher_;
};

// Owns one reference of a GObject or a list of them.
template <typename T>
struct GObjectRef {
  T* object = nullptr;
  ~GObjectRef() {
    if (object)
      g_object_unref(object);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { g_clear_error(&error); }
};

CredentialResult Success() {
  return {CredentialOutcome::Ok, {}};
}
CredentialResult Unreachable(std::string why) {
  return {CredentialOutcome::Unreachable, std::move(why)};
}

class SecretServiceStore final : public ICredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

  CredentialResult Store(std::string_view service, std::string_view user,
                         std::string_view password) override {
    std::lock_guard lock(mutex_);
    CancelAfter guard(timeLimit_);
    GObjectRef<SecretService> secrets;
    if (auto failure = Connect(guard, secrets.object))
      return *failure;

    ErrorSlot slot;
    GObjectRef<SecretCollection> keyring{
        secret_collection_for_alias_sync(secrets.object, SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, guard.cancellable(), &slot.error)};
    if (slot.error)
      return Failure(guard, slot.error);
    if (!keyring.object)
      return Unreachable(
          "the Secret Service has no default keyring, and making one needs a prompt");
    if (secret_collection_get_locked(keyring.object))
      return Unreachable("the default keyring is locked");

    const std::string serviceText(service), userText(user);
    GHashTable* attributes = Attributes(serviceText, userText);
    const std::string label = serviceText + " (" + userText + ")";
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()),
                                          "text/plain");  // libsecret's copy lives in secure memory
    GObjectRef<SecretItem> item{
        secret_item_create_sync(keyring.object, &kPasswordSchema, attributes, label.c_str(), value,
                                SECRET_ITEM_CREATE_REPLACE, guard.cancellable(), &slot.error)};
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!item.object)
      return Failure(guard, slot.error);
    return Success();
  }

  CredentialResult Lookup(std::string_view service, std::string_view user,
                          std::string& password) override {
    WipeSecret(password);
    std::lock_guard lock(mutex_);
    CancelAfter guard(timeLimit_);
    GObjectRef<SecretService> secrets;
    if (auto failure = Connect(guard, secrets.object))
      return *failure;

    ItemList found;
    if (auto failure =
            Search(guard, secrets.object, service, user, SECRET_SEARCH_LOAD_SECRETS, found))
      return *failure;
    if (!found.items)
      return {CredentialOutcome::NotFound, {}};
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
      return Unreachable("the keyring holding the password is locked");
    SecretValue* value = secret_item_get_secret(item);
    if (!value)
      return Unreachable("the Secret Service did not hand out the password");
    gsize length = 0;
    gchar* text = secret_value_unref_to_password(value, &length);
    if (!text)
      return Unreachable("the stored password is not text");
    password.assign(text, length);
    secret_password_free(text);  // wipes libsecret's copy
    return Success();
  }

  CredentialResult Remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    CancelAfter guard(timeLimit_);
    GObjectRef<SecretService> secrets;
    if (auto failure = Connect(guard, secrets.object))
      return *failure;

    ItemList found;
    if (auto failure = Search(guard, secrets.object, service, user, SECRET_SEARCH_ALL, found))
      return *failure;
    for (GList* entry = found.items; entry; entry = entry->next) {
      auto* item = static_cast<SecretItem*>(entry->data);
      if (secret_item_get_locked(item))
        return Unreachable("the keyring holding the password is locked");
      ErrorSlot slot;
      if (!secret_item_delete_sync(item, guard.cancellable(), &slot.error))
        return Failure(guard, slot.error);
    }
    return Success();
  }

 private:
  using MaybeFailure = std::optional<CredentialResult>;

  MaybeFailure Connect(CancelAfter& guard, SecretService*& secrets) {
    ErrorSlot slot;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, guard.cancellable(), &slot.error);
    if (!bus)
      return guard.TimedOut() ? Failure(guard, slot.error)
                              : Unreachable(std::string("no session bus: ") + slot.error->message);
    // GIO's shared session connection ends the process when the bus goes away; a lost keyring
    // must not take the client down with it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    secrets = secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION),
                                      guard.cancellable(), &slot.error);
    if (!secrets)
      return Failure(guard, slot.error);
    return std::nullopt;
  }

  static MaybeFailure Search(CancelAfter& guard, SecretService* secrets, std::string_view service,
                             std::string_view user, SecretSearchFlags flags, ItemList& found) {
    const std::string serviceText(service), userText(user);
    GHashTable* attributes = Attributes(serviceText, userText);
    ErrorSlot slot;
    // Without SECRET_SEARCH_UNLOCK: a locked item is returned as it is, never unlocked by a prompt.
    found.items = secret_service_search_sync(secrets, &kPasswordSchema, attributes, flags,
                                             guard.cancellable(), &slot.error);
    g_hash_table_unref(attributes);
    if (slot.error)
      return Failure(guard, slot.error);
    return std::nullopt;
  }

  // The table points into the two strings, which must outlive it.
  static GHashTable* Attributes(const std::string& service, const std::string& user) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return attributes;
  }

  static CredentialResult Failure(CancelAfter& guard, const GError* error) {
    if (guard.TimedOut())
      return Unreachable("the Secret Service did not answer in time");
    return Unreachable(std::string("Secret Service: ") +
                       (error ? error->message : "the request failed"));
  }

  const std::chrono::milliseconds timeLimit_;
  std::mutex mutex_;  // one request at a time, so each one's limit is its own
};

}  // namespace

std::unique_ptr<ICredentialStore> CreateSecretServiceStore(std::chrono::milliseconds timeLimit) {
  return std::make_unique<SecretServiceStore>(timeLimit);
}

void WipeSecret(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace quelin
