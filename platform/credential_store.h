#pragma once
// The desktop's credential store: one password per service and user name, kept by the user's
// keyring daemon, never in a file of ours.
//
// Every call ends within the time limit given at construction. The store never asks the user
// anything: a keyring that is locked, or that does not exist yet and would have to be created,
// needs a prompt, and that counts as not reachable, like a missing session bus or a missing
// keyring daemon. Error texts name the cause and never hold the password.
//
// Implementations are safe to call from several threads at once.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace quelin {

enum class CredentialOutcome {
  Ok,
  NotFound,     // the store answered: it holds no password for this service and user
  Unreachable,  // no answer usable without asking the user; see the error text
};

struct CredentialResult {
  CredentialOutcome outcome = CredentialOutcome::Unreachable;
  std::string error;  // why, when Unreachable
};

class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;

  // Stores the password, replacing the one kept for the same service and user.
  virtual CredentialResult Store(std::string_view service, std::string_view user,
                                 std::string_view password) = 0;
  // Fills password when Ok; leaves it empty otherwise.
  virtual CredentialResult Lookup(std::string_view service, std::string_view user,
                                  std::string& password) = 0;
  // Ok also when there was nothing to remove.
  virtual CredentialResult Remove(std::string_view service, std::string_view user) = 0;
};

inline constexpr std::chrono::milliseconds kCredentialStoreTimeLimit{5000};

// The Secret Service on the session bus (gnome-keyring, KeePassXC, KWallet ...), through
// libsecret; the default keyring receives new passwords.
std::unique_ptr<ICredentialStore> CreateSecretServiceStore(
    std::chrono::milliseconds timeLimit = kCredentialStoreTimeLimit);

// Overwrites the text's bytes in a way the compiler keeps, for copies of a password we own.
void WipeSecret(std::string& text);

}  // namespace quelin
