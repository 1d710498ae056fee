/*
 * Moves the window's login and selection choices between the form and per-user registry values,
 * with the password kept in the credential store instead. Reading goes value by value through
 * ReadText and ReadFlag and stops at the first unreadable one. The password comes either from a
 * plain registry value, which is then moved into the store, or from the store itself, now or
 * deferred through laterLookup_ to RestoreLaterPassword. Writing keeps the same order and keeps
 * the store in step with the saved user name. Store failures are logged each time but shown to the
 * user only once per object.
 */
#include "app/saved_settings.h"

#include <string.h>

#include <QByteArray>
#include <array>
#include <utility>

#include "diagnostics/Log.h"

namespace quelin {
namespace {

// Every value in this file is read and written in the current user's hive.
constexpr RegRoot kUser = RegRoot::CurrentUser;

// Read and written in this order, after the login values; a failure at one leaves the later ones
// as they were.
constexpr std::array<std::pair<RememberedChoice, const char*>, 4> kRememberedValues = {{
    {RememberedChoice::Country, "Country"},
    {RememberedChoice::Server, "Server"},
    {RememberedChoice::Protocol, "Protocol"},
    {RememberedChoice::Port, "Port"},
}};

// A password's UTF-8 bytes, wiped when they go.
class Utf8Secret {
 public:
  explicit Utf8Secret(const QString& text) : bytes_(text.toUtf8()) {}
  // explicit_bzero rather than memset, so the wipe is not optimised away just before the buffer is
  // freed.
  ~Utf8Secret() { explicit_bzero(bytes_.data(), static_cast<size_t>(bytes_.size())); }
  // Not copyable, so no second buffer of the secret escapes the wipe.
  Utf8Secret(const Utf8Secret&) = delete;
  Utf8Secret& operator=(const Utf8Secret&) = delete;

  // Valid only while this object lives; the bytes are zeroed by the destructor.
  std::string_view view() const {
    return {bytes_.constData(), static_cast<std::size_t>(bytes_.size())};
  }

 private:
  QByteArray bytes_;
};

// Expandable strings are taken as plain text; their variables are not expanded here.
bool IsText(const RegValue& value) {
  return value.type == RegType::String || value.type == RegType::ExpandString;
}

void Log(const QString& line) {
  WriteLog(line.toStdU16String());
}

// Wraps the store's error text in parentheses, so "locked" becomes " (locked)" after the log line
// or message.
QString Why(const CredentialResult& result) {
  return QStringLiteral(" (") + QString::fromStdString(result.error) + QStringLiteral(")");
}

}  // namespace

SavedSettings::SavedSettings(IRegistry& registry, ICredentialStore& credentials, IDialogs& dialogs,
                             std::string serviceDomain)
    : registry_(registry),
      credentials_(credentials),
      dialogs_(dialogs),
      serviceDomain_(std::move(serviceDomain)) {}

void SavedSettings::ReadParameters(ISettingsForm& form, StoreLookup lookup) {
  // A lookup left by an earlier read is dropped, so only the latest read's user name can be
  // restored later.
  laterLookup_.reset();
  // A missing key reads as missing values. A hive that cannot be read at all fails at the first
  // value instead, which ends the same way: the form untouched and the failure logged.
  Log(ReadValues(form, lookup) ? QStringLiteral("Read parameters from registry: Ok")
                               : QStringLiteral("Read parameters from registry: Catch(...)"));
}

void SavedSettings::RestoreLaterPassword(ISettingsForm& form) {
  // Cleared before any check, so a deferred lookup runs at most once, even when it is then
  // skipped.
  const std::optional<QString> login = std::exchange(laterLookup_, std::nullopt);
  // Skipped when the user has since edited the login or typed a password; the store is then not
  // asked at all.
  if (!login || form.LoginText() != *login || !form.PasswordText().isEmpty())
    return;
  LookUpPassword(form, *login);
}

// The login comes first because the password lookup is keyed by it.
bool SavedSettings::ReadValues(ISettingsForm& form, StoreLookup lookup) {
  const auto login = ReadText("Username");
  if (!login)
    return false;
  form.SetLoginText(login->text);
  if (!RestorePassword(form, *login, lookup))
    return false;
  const auto savePassword = ReadFlag("SavePass");
  // Unlike text values, a missing flag counts as a failure, so a key holding only text values
  // stops here.
  if (!savePassword)
    return false;
  form.SetSavePasswordChecked(*savePassword);
  const auto showPassword = ReadFlag("UnmarkPass");
  if (!showPassword)
    return false;
  form.SetShowPasswordChecked(*showPassword);
  for (const auto& [choice, name] : kRememberedValues) {
    const auto text = ReadText(name);
    if (!text)
      return false;
    form.SetRemembered(choice, text->text);
  }
  return true;
}

bool SavedSettings::RestorePassword(ISettingsForm& form, const SavedText& login,
                                    StoreLookup lookup) {
  RegValue stored;
  const RegResult result = registry_.GetValue(kUser, kSavedSettingsKey, "Password", stored);
  if (result == kRegNotFound) {
    // "Username" is written only with "Save password" checked, so without it the store holds
    // nothing of ours and is not asked.
    if (!login.present)
      return true;
    // Later: only the user name is kept, and the form's password stays empty until
    // RestoreLaterPassword.
    if (lookup == StoreLookup::Later)
      laterLookup_ = login.text;
    else
      LookUpPassword(form, login.text);
    return true;
  }
  // A value that exists but cannot be read, or is not text, counts as damage and stops the
  // reading.
  if (result != kRegSuccess || !IsText(stored))
    return false;
  // The plain password fills the form before the move, whatever the store then does with it.
  form.SetPasswordText(QString::fromStdString(stored.text));
  // stored.text is wiped inside, so it must not be used after this call.
  MovePlainPassword(login, stored.text);
  return true;
}

void SavedSettings::LookUpPassword(ISettingsForm& form, const QString& login) {
  std::string password;
  const CredentialResult found = credentials_.Lookup(serviceDomain_, login.toStdString(), password);
  if (found.outcome == CredentialOutcome::Ok)
    form.SetPasswordText(QString::fromStdString(password));
  // Wiped on every outcome, including when the lookup failed.
  WipeSecret(password);
  // Only an unreachable store is reported; Ok and any other outcome pass silently.
  if (found.outcome == CredentialOutcome::Unreachable) {
    ReportStoreProblem(
        QStringLiteral("Saved password not read: credential store not reachable") + Why(found),
        QStringLiteral("The saved password could not be read from the desktop's password "
                       "store") +
            Why(found) + QStringLiteral(". Type the password to connect."));
  }
}

// A password an earlier version left in plain text goes into the credential store, and out of
// the registry only once the store has it: until then the file is the user's only copy. Without a
// user name nothing would ever look it up in the store, so it stays where it is.
void SavedSettings::MovePlainPassword(const SavedText& login, std::string& password) {
  if (!login.present) {
    WipeSecret(password);
    Log(
        QStringLiteral("Plain-text password left in the registry: no saved user name to keep it "
                       "under in the credential store"));
    return;
  }
  const CredentialResult moved =
      credentials_.Store(serviceDomain_, login.text.toStdString(), password);
  WipeSecret(password);
  if (moved.outcome != CredentialOutcome::Ok) {
    ReportStoreProblem(
        QStringLiteral("Plain-text password left in the registry: credential store not "
                       "reachable") +
            Why(moved),
        QStringLiteral("The password that an earlier version kept in the settings file could "
                       "not be moved to the desktop's password store") +
            Why(moved) + QStringLiteral(". It stays in that file until the store can take it."));
    return;
  }
  // If this fails, both copies remain, and the next read tries the move again.
  if (registry_.DeleteValue(kUser, kSavedSettingsKey, "Password") != kRegSuccess) {
    Log(QStringLiteral("Plain-text password could not be removed from the registry"));
    return;
  }
  Log(QStringLiteral("Plain-text password moved from the registry to the credential store"));
}

void SavedSettings::WriteParameters(const ISettingsForm& form) {
  Log(WriteValues(form) ? QStringLiteral("Parameters writen to registry: Ok")
                        : QStringLiteral("Parameters writen to registry: catch(...)"));
}

bool SavedSettings::WriteValues(const ISettingsForm& form) {
  // Created first, so the deletions and writes below address an existing key.
  if (registry_.CreateKey(kUser, kSavedSettingsKey) != kRegSuccess)
    return false;
  // The store holds a password only for the user name saved last time.
  const auto previous = ReadText("Username");
  // An absent Username means no store entry is known to forget, as after a save with the box
  // unchecked.
  const std::optional<QString> savedLogin =
      previous && previous->present ? std::optional(previous->text) : std::nullopt;

  const QString login = form.LoginText();
  if (form.SavePasswordChecked()) {
    // "Password" is never written. One left by an earlier version goes once the store has the
    // password, or when it is not the one typed now; otherwise it is still the user's only copy.
    if (!WriteText("Username", login))
      return false;
    const bool stored = SavePassword(login, form.PasswordText());
    // Example: the store is unreachable and the registry still holds "abc" while "abc" is typed;
    // stored is false and PlainPasswordIs is true, so "Password" stays as the user's only copy.
    if ((stored || !PlainPasswordIs(form.PasswordText())) && !Delete("Password"))
      return false;
    // A changed user name would leave the old name's store entry unreachable, so it is removed.
    if (savedLogin && *savedLogin != login)
      ForgetPassword(*savedLogin);
  } else {
    // Unchecked: both values go from the registry and the previous store entry is removed, so no
    // password stays saved.
    if (!Delete("Username") || !Delete("Password"))
      return false;
    if (savedLogin)
      ForgetPassword(*savedLogin);
  }

  // Flags are written even when the store failed; only registry failures stop the writing.
  if (!WriteFlag("SavePass", form.SavePasswordChecked()) ||
      !WriteFlag("UnmarkPass", form.ShowPasswordChecked()))
    return false;
  for (const auto& [choice, name] : kRememberedValues) {
    if (!WriteText(name, form.Remembered(choice)))
      return false;
  }
  return true;
}

bool SavedSettings::SavePassword(const QString& login, const QString& password) {
  // The UTF-8 copy is wiped when this function returns, whatever the outcome.
  const Utf8Secret secret(password);
  const CredentialResult saved =
      credentials_.Store(serviceDomain_, login.toStdString(), secret.view());
  if (saved.outcome == CredentialOutcome::Ok)
    return true;
  ReportStoreProblem(
      QStringLiteral("Password not saved: credential store not reachable") + Why(saved),
      QStringLiteral("The password was not saved: the desktop's password store is not "
                     "available") +
          Why(saved) +
          QStringLiteral(". Passwords are never saved in a plain file, so type it again at the "
                         "next start."));
  return false;
}

// False when no plain value exists or it cannot be read; the registry copy is wiped after the
// comparison.
bool SavedSettings::PlainPasswordIs(const QString& password) {
  RegValue stored;
  if (registry_.GetValue(kUser, kSavedSettingsKey, "Password", stored) != kRegSuccess)
    return false;
  const Utf8Secret typed(password);
  // A non-text value never matches the typed password.
  const bool same = IsText(stored) && stored.text == typed.view();
  WipeSecret(stored.text);
  return same;
}

void SavedSettings::ForgetPassword(const QString& login) {
  const CredentialResult removed = credentials_.Remove(serviceDomain_, login.toStdString());
  if (removed.outcome == CredentialOutcome::Ok)
    return;
  ReportStoreProblem(
      QStringLiteral("Saved password not removed: credential store not reachable") + Why(removed),
      QStringLiteral("The saved password could not be removed from the desktop's password "
                     "store") +
          Why(removed) + QStringLiteral(". It is kept there under ") +
          QString::fromStdString(serviceDomain_) + QStringLiteral("."));
}

std::optional<SavedSettings::SavedText> SavedSettings::ReadText(const char* name) {
  RegValue value;
  const RegResult result = registry_.GetValue(kUser, kSavedSettingsKey, name, value);
  // Missing gives empty text with present false, which callers tell apart from a saved empty
  // string.
  if (result == kRegNotFound)
    return SavedText{};
  if (result != kRegSuccess || !IsText(value))
    return std::nullopt;
  return SavedText{QString::fromStdString(value.text), true};
}

std::optional<bool> SavedSettings::ReadFlag(const char* name) {
  RegValue value;
  if (registry_.GetValue(kUser, kSavedSettingsKey, name, value) != kRegSuccess ||
      value.type != RegType::Dword)
    return std::nullopt;
  // Any non-zero number reads as checked; a missing value is a failure, not false.
  return value.number != 0;
}

bool SavedSettings::WriteText(const char* name, const QString& text) {
  // Always written as a plain string, never as an expandable one.
  return registry_.SetValue(kUser, kSavedSettingsKey, name,
                            RegValue{RegType::String, text.toStdString(), 0}) == kRegSuccess;
}

bool SavedSettings::WriteFlag(const char* name, bool checked) {
  return registry_.SetValue(kUser, kSavedSettingsKey, name,
                            RegValue{RegType::Dword, {}, checked ? 1u : 0u}) == kRegSuccess;
}

bool SavedSettings::Delete(const char* name) {
  return registry_.DeleteValue(kUser, kSavedSettingsKey, name) == kRegSuccess;
}

void SavedSettings::ReportStoreProblem(const QString& logLine, const QString& message) {
  Log(logLine);
  // Every problem is logged, but only the first in this object's life reaches a message box.
  if (storeProblemTold_)
    return;
  storeProblemTold_ = true;
  dialogs_.ShowMessage(message.toStdString());
}

}  // namespace quelin
