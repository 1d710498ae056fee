// ICredentialStore over the Secret Service with libsecret.
//
// libsecret's own convenience calls unlock a locked keyring, or create a missing default one,
// by showing a prompt and waiting for the user without a limit. This store only ever talks to
// an unlocked default collection and unlocked items, and reports anything else as not
// reachable. A watchdog thread cancels the call when the time limit passes, which also bounds
// a bus or daemon that takes a call and never answers.

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/credential_store.h"
#include "platform/secret_library.h"

namespace quelin {
namespace {

// Passwords are matched by the two string attributes "service" and "user", and the entry with a
// null name ends that list. Store, Search and Attributes all fill exactly these two, so a password
// is found only under the service and user it was stored with.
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
  // The cancellable is made before the watcher starts, so the thread can use it. The timer runs
  // from construction, which each request does only after taking its mutex, so time spent waiting
  // for another request never eats into this one's limit.
  CancelAfter(const SecretLibrary& lib, std::chrono::milliseconds limit)
      : lib_(lib), cancellable_(lib.cancellableNew()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      // The predicate form returns false only when the limit passed while done_ was still false.
      // It also covers a destructor that sets done_ before the wait begins. The cancel is issued
      // under the lock, and timedOut_ is set under that lock as well, so TimedOut reads it
      // consistently.
      if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
        timedOut_ = true;
        lib_.cancellableCancel(cancellable_);
      }
    });
  }
  // With a 5000 ms limit and a call that ends after 20 ms, done_ wakes the watcher at 20 ms and it
  // returns without cancelling. The join comes before the unref, so the thread never touches a
  // released cancellable.
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    watcher_.join();
    lib_.objectUnref(cancellable_);
  }
  // A copy would share the one watcher thread and the one cancellable reference.
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // Failure reads this to tell a call cut off by the limit from one that failed on its own.
  bool TimedOut() {
    std::lock_guard lock(mutex_);
    return timedOut_;
  }

 private:
  const SecretLibrary& lib_;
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
  // An aggregate, built as {lib, pointer}; a null object means there is nothing to release.
  const SecretLibrary& lib;
  T* object = nullptr;
  ~GObjectRef() {
    if (object)
      lib.objectUnref(object);
  }
};

struct ItemList {
  const SecretLibrary& lib;
  GList* items = nullptr;
  // Drops each item's reference, then frees the list nodes.
  ~ItemList() { lib.listFreeFull(items, lib.objectUnref); }
};

struct ErrorSlot {
  const SecretLibrary& lib;
  GError* error = nullptr;
  // Clears the error at scope end. Store reuses one slot for two calls, which works only because
  // the first call's error returns before the second runs.
  ~ErrorSlot() { lib.clearError(&error); }
};

CredentialResult Success() {
  return {CredentialOutcome::Ok, {}};
}
CredentialResult Unreachable(std::string why) {
  return {CredentialOutcome::Unreachable, std::move(why)};
}

// Each call first obtains the library, then takes the mutex, starts the time limit, connects to
// the service, and only then touches items. Every object it gets is released by a scope guard on
// every return path.
class SecretServiceStore final : public ICredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

  CredentialResult Store(std::string_view service, std::string_view user,
                         std::string_view password) override {
    std::string unavailable;
    const SecretLibrary* const lib = Secret(unavailable);
    if (!lib)
      return Unreachable(unavailable);
    std::lock_guard lock(mutex_);
    // Declared after the lock, so it is destroyed before the lock is released: the watcher is
    // joined while this request still holds the mutex.
    CancelAfter guard(*lib, timeLimit_);
    GObjectRef<SecretService> secrets{*lib};
    if (auto failure = Connect(*lib, guard, secrets.object))
      return *failure;

    ErrorSlot slot{*lib};
    GObjectRef<SecretCollection> keyring{
        *lib,
        lib->collectionForAliasSync(secrets.object, SECRET_COLLECTION_DEFAULT,
                                    SECRET_COLLECTION_NONE, guard.cancellable(), &slot.error)};
    // The error is checked before the null result. Null with no error means no collection has the
    // default alias.
    if (slot.error)
      return Failure(guard, slot.error);
    if (!keyring.object)
      return Unreachable(
          "the Secret Service has no default keyring, and making one needs a prompt");
    // Writing into a locked collection would make the daemon prompt the user.
    if (lib->collectionGetLocked(keyring.object))
      return Unreachable("the default keyring is locked");

    // Owned copies give null-terminated texts that outlive the attribute table, which only points
    // into them.
    const std::string serviceText(service), userText(user);
    GHashTable* attributes = Attributes(*lib, serviceText, userText);
    const std::string label = serviceText + " (" + userText + ")";
    SecretValue* value = lib->valueNew(password.data(), static_cast<gssize>(password.size()),
                                       "text/plain");  // libsecret's copy lives in secure memory
    // SECRET_ITEM_CREATE_REPLACE replaces the item with the same attributes instead of adding a
    // second one.
    GObjectRef<SecretItem> item{
        *lib,
        lib->itemCreateSync(keyring.object, &kPasswordSchema, attributes, label.c_str(), value,
                            SECRET_ITEM_CREATE_REPLACE, guard.cancellable(), &slot.error)};
    lib->valueUnref(value);
    lib->hashTableUnref(attributes);
    // slot.error may be null here; Failure then reports a generic failed request.
    if (!item.object)
      return Failure(guard, slot.error);
    return Success();
  }

  CredentialResult Lookup(std::string_view service, std::string_view user,
                          std::string& password) override {
    // Emptied first, so a failed lookup never leaves an earlier password in the caller's string.
    WipeSecret(password);
    std::string unavailable;
    const SecretLibrary* const lib = Secret(unavailable);
    if (!lib)
      return Unreachable(unavailable);
    std::lock_guard lock(mutex_);
    CancelAfter guard(*lib, timeLimit_);
    GObjectRef<SecretService> secrets{*lib};
    if (auto failure = Connect(*lib, guard, secrets.object))
      return *failure;

    ItemList found{*lib};
    if (auto failure =
            Search(*lib, guard, secrets.object, service, user, SECRET_SEARCH_LOAD_SECRETS, found))
      return *failure;
    if (!found.items)
      return {CredentialOutcome::NotFound, {}};
    // When several items match, only the first is used.
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (lib->itemGetLocked(item))
      return Unreachable("the keyring holding the password is locked");
    // The secret is present only because the search asked for SECRET_SEARCH_LOAD_SECRETS.
    SecretValue* value = lib->itemGetSecret(item);
    if (!value)
      return Unreachable("the Secret Service did not hand out the password");
    gsize length = 0;
    // This call consumes the reference to value, so there is no separate valueUnref.
    gchar* text = lib->valueUnrefToPassword(value, &length);
    if (!text)
      return Unreachable("the stored password is not text");
    password.assign(text, length);
    lib->passwordFree(text);  // wipes libsecret's copy
    return Success();
  }

  CredentialResult Remove(std::string_view service, std::string_view user) override {
    std::string unavailable;
    const SecretLibrary* const lib = Secret(unavailable);
    if (!lib)
      return Unreachable(unavailable);
    std::lock_guard lock(mutex_);
    CancelAfter guard(*lib, timeLimit_);
    GObjectRef<SecretService> secrets{*lib};
    if (auto failure = Connect(*lib, guard, secrets.object))
      return *failure;

    ItemList found{*lib};
    // SECRET_SEARCH_ALL returns every match, so duplicates are all removed. A locked item or a
    // failed delete stops the loop, and the deletions already made stay done. An empty list
    // returns Ok.
    if (auto failure = Search(*lib, guard, secrets.object, service, user, SECRET_SEARCH_ALL, found))
      return *failure;
    for (GList* entry = found.items; entry; entry = entry->next) {
      auto* item = static_cast<SecretItem*>(entry->data);
      if (lib->itemGetLocked(item))
        return Unreachable("the keyring holding the password is locked");
      ErrorSlot slot{*lib};
      if (!lib->itemDeleteSync(item, guard.cancellable(), &slot.error))
        return Failure(guard, slot.error);
    }
    return Success();
  }

 private:
  using MaybeFailure = std::optional<CredentialResult>;

  static MaybeFailure Connect(const SecretLibrary& lib, CancelAfter& guard,
                              SecretService*& secrets) {
    ErrorSlot slot{lib};
    // On failure the reason is read from slot.error->message, which requires busGetSync to set the
    // error whenever it returns null.
    GDBusConnection* bus = lib.busGetSync(G_BUS_TYPE_SESSION, guard.cancellable(), &slot.error);
    if (!bus)
      return guard.TimedOut() ? Failure(guard, slot.error)
                              : Unreachable(std::string("no session bus: ") + slot.error->message);
    // GIO's shared session connection ends the process when the bus goes away; a lost keyring
    // must not take the client down with it.
    lib.connectionSetExitOnClose(bus, FALSE);
    lib.objectUnref(bus);

    // SECRET_SERVICE_OPEN_SESSION opens the session that secrets are carried through, which Store
    // and Lookup need.
    secrets = lib.serviceGetSync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION),
                                 guard.cancellable(), &slot.error);
    if (!secrets)
      return Failure(guard, slot.error);
    return std::nullopt;
  }

  static MaybeFailure Search(const SecretLibrary& lib, CancelAfter& guard, SecretService* secrets,
                             std::string_view service, std::string_view user,
                             SecretSearchFlags flags, ItemList& found) {
    const std::string serviceText(service), userText(user);
    // Built from the owned copies above, which stay alive until the table is released.
    GHashTable* attributes = Attributes(lib, serviceText, userText);
    ErrorSlot slot{lib};
    // Without SECRET_SEARCH_UNLOCK: a locked item is returned as it is, never unlocked by a prompt.
    found.items = lib.serviceSearchSync(secrets, &kPasswordSchema, attributes, flags,
                                        guard.cancellable(), &slot.error);
    lib.hashTableUnref(attributes);
    if (slot.error)
      return Failure(guard, slot.error);
    return std::nullopt;
  }

  // The table points into the two strings, which must outlive it.
  static GHashTable* Attributes(const SecretLibrary& lib, const std::string& service,
                                const std::string& user) {
    // Created without destroy functions, so the table owns neither the literal keys nor the
    // values.
    GHashTable* attributes = lib.hashTableNew(lib.strHash, lib.strEqual);
    lib.hashTableInsert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    lib.hashTableInsert(attributes, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return attributes;
  }

  static CredentialResult Failure(CancelAfter& guard, const GError* error) {
    // The limit is checked first, because a cancelled call reports its own, less telling error.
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
  // explicit_bzero zeroes the current bytes in a way the compiler must keep; clear then makes the
  // string read as empty.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace quelin
