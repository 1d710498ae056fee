#pragma once
// The user's choices from the last Connect that went ahead, kept per user under the registry key
// Software\Quelin and brought back at the next start.
//
// The password never goes into the registry: with "Save password" checked it is kept in the
// desktop's credential store, keyed by the service's domain and the user name. Without a
// reachable store it is not saved at all, and the user is told once per run.

#include <QString>
#include <optional>
#include <string>

#include "platform/credential_store.h"
#include "platform/dialogs.h"
#include "platform/registry.h"

namespace quelin {

inline constexpr const char* kSavedSettingsKey = "Software\\Quelin";

enum class RememberedChoice { Country, Server, Protocol, Port };

// What the saved settings fill at start and read at Connect: the window's login controls and its
// remembered selection strings.
class ISettingsForm {
 public:
  virtual ~ISettingsForm() = default;

  virtual QString LoginText() const = 0;
  virtual void SetLoginText(const QString& text) = 0;
  virtual QString PasswordText() const = 0;
  virtual void SetPasswordText(const QString& text) = 0;
  virtual bool SavePasswordChecked() const = 0;
  virtual void SetSavePasswordChecked(bool checked) = 0;
  virtual bool ShowPasswordChecked() const = 0;
  // Must go through the window's own setter, so that its show-password handler runs on a change.
  virtual void SetShowPasswordChecked(bool checked) = 0;
  virtual QString Remembered(RememberedChoice choice) const = 0;
  virtual void SetRemembered(RememberedChoice choice, const QString& text) = 0;
};

class SavedSettings {
 public:
  // serviceDomain keys the password in the credential store. The references must outlive this
  // object, which lives for the whole run so that a store problem is told only once.
  SavedSettings(IRegistry& registry, ICredentialStore& credentials, IDialogs& dialogs,
                std::string serviceDomain);

  // When the saved password is looked up in the credential store: during the reading, or left
  // for RestoreLaterPassword (the store may take a while to answer; the window need not wait).
  enum class StoreLookup { Now, Later };

  // Fills the form in the order of the saved values; the first damaged or missing number ends
  // the reading and leaves the rest of the form as it was. Logs one line about the registry.
  void ReadParameters(ISettingsForm& form, StoreLookup lookup = StoreLookup::Now);
  // Runs the store lookup that ReadParameters left for later, once: fills the password unless
  // the user has typed one or changed the user name since. Does nothing when none was left.
  void RestoreLaterPassword(ISettingsForm& form);
  // Stores the form; a failed registry write ends the writing and is logged, never raised.
  void WriteParameters(const ISettingsForm& form);

 private:
  struct SavedText {
    QString text;
    bool present = false;
  };

  bool ReadValues(ISettingsForm& form, StoreLookup lookup);
  bool RestorePassword(ISettingsForm& form, const SavedText& login, StoreLookup lookup);
  void LookUpPassword(ISettingsForm& form, const QString& login);
  void MovePlainPassword(const SavedText& login, std::string& password);
  bool WriteValues(const ISettingsForm& form);
  // Whether the store took the password; a failure is reported.
  bool SavePassword(const QString& login, const QString& password);
  bool PlainPasswordIs(const QString& password);
  void ForgetPassword(const QString& login);

  std::optional<SavedText> ReadText(const char* name);
  std::optional<bool> ReadFlag(const char* name);
  bool WriteText(const char* name, const QString& text);
  bool WriteFlag(const char* name, bool checked);
  bool Delete(const char* name);

  void ReportStoreProblem(const QString& logLine, const QString& message);

  IRegistry& registry_;
  ICredentialStore& credentials_;
  IDialogs& dialogs_;
  const std::string serviceDomain_;
  bool storeProblemTold_ = false;
  // The user name whose password ReadParameters left for RestoreLaterPassword.
  std::optional<QString> laterLookup_;
};

}  // namespace quelin
