// Saved settings over a real hive file, with the password in a real Secret Service (started by
// with_secret_service.sh in a private D-Bus session) or with no session bus at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/saved_settings.h"
#include "catalogue/text.h"
#include "platform/registry_hive.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kDomain = "vpn.quelin.example";
// ExpectPasswordNowhereInFiles searches files for this exact text and log lines for its first four
// characters, so both checks depend on this value.
constexpr const char* kPassword = "Pa55-w0rd-7zq";
// The tests compare whole log lines against these four strings, so their wording must match what
// SavedSettings logs, character for character.
const std::u16string kReadOk = u"Read parameters from registry: Ok";
const std::u16string kReadFailed = u"Read parameters from registry: Catch(...)";
const std::u16string kWriteOk = u"Parameters writen to registry: Ok";
const std::u16string kWriteFailed = u"Parameters writen to registry: catch(...)";

// An in-memory ISettingsForm in which each getter returns the field its matching setter last
// wrote. Tests can therefore seed a form before a write and inspect it after a read without any
// widgets.
class FakeForm : public ISettingsForm {
 public:
  QString login, password;
  bool savePassword = false, showPassword = false;
  std::map<RememberedChoice, QString> remembered;

  QString LoginText() const override { return login; }
  void SetLoginText(const QString& text) override { login = text; }
  QString PasswordText() const override { return password; }
  void SetPasswordText(const QString& text) override { password = text; }
  bool SavePasswordChecked() const override { return savePassword; }
  void SetSavePasswordChecked(bool checked) override { savePassword = checked; }
  bool ShowPasswordChecked() const override { return showPassword; }
  void SetShowPasswordChecked(bool checked) override { showPassword = checked; }
  // An absent choice reads as an empty QString. The map is left unchanged here, unlike the tests'
  // own operator[] lookups.
  QString Remembered(RememberedChoice choice) const override {
    const auto found = remembered.find(choice);
    return found == remembered.end() ? QString() : found->second;
  }
  void SetRemembered(RememberedChoice choice, const QString& text) override {
    remembered[choice] = text;
  }
};

// A form as a user would fill it before Connect. Only the two check boxes vary, so the remembered
// choices are the same for any arguments, and one test relies on this when it compares them.
FakeForm FilledForm(bool savePassword, bool showPassword) {
  FakeForm form;
  form.login = QStringLiteral("alice");
  form.password = QString::fromUtf8(kPassword);
  form.savePassword = savePassword;
  form.showPassword = showPassword;
  form.remembered = {{RememberedChoice::Country, QStringLiteral("Netherlands")},
                     {RememberedChoice::Server, QStringLiteral("Amsterdam")},
                     {RememberedChoice::Protocol, QStringLiteral("OpenVPN")},
                     {RememberedChoice::Port, QStringLiteral("UDP 1194")}};
  return form;
}

// If the file cannot be opened, the iterators meet at once and the result is an empty string, not
// an error.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run of the client: the settings object lives as long as the program would.
class SettingsRun {
 public:
  SettingsRun(IRegistry& registry, ICredentialStore& store)
      : settings(registry, store, dialogs, kDomain) {}
  // Declared before settings on purpose: members are built in declaration order, so the dialogs
  // object already exists when settings receives a reference to it in the constructor.
  RecordingDialogs dialogs;
  SavedSettings settings;
};

class SavedSettingsFixture : public ::testing::Test {
 protected:
  // The same path is handed to registry_, so a test that seeds or reads this file sees exactly
  // what the settings read and write.
  fs::path UserHive() const { return dir_ / "config" / "quelin" / "user.reg"; }

  // The ofstream truncates the file. Each call therefore replaces the whole hive with the header,
  // the Quelin key and the given value lines, which the looping tests depend on.
  void SeedUserHive(const std::string& values) {
    fs::create_directories(UserHive().parent_path());
    std::ofstream(UserHive(), std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quelin]\n"
        << values;
  }

  // A fresh SettingsRun means only the hive file and the credential store carry over from earlier
  // runs. The dialog texts are copied out before the run, and its dialogs with it, is destroyed.
  FakeForm ReadInNewRun() {
    SettingsRun run(registry_, *store_);
    FakeForm form;
    run.settings.ReadParameters(form);
    lastRunBoxes_ = run.dialogs.Texts();
    return form;
  }

  // Every file the settings could have touched, and the log, are free of the password.
  void ExpectPasswordNowhereInFiles() {
    // Every regular file under the temporary directory is checked, not just the user hive, so a
    // stray copy anywhere in it fails the test.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) {
        EXPECT_THAT(FileBytes(entry.path()), Not(HasSubstr(kPassword))) << entry.path();
      }
    }
    // Log lines are UTF-16, so a UTF-16 literal of the password's first four characters stands in
    // for kPassword here.
    for (const auto& line : log_.Messages())
      EXPECT_EQ(line.find(u"Pa55"), std::u16string::npos);
  }

  // dir_ must be declared before registry_, because registry_'s initializer calls UserHive(),
  // which reads dir_.
  TempDir dir_;
  LogCapture log_;
  // The third argument is a callback that discards whatever string it is given.
  HiveRegistry registry_{UserHive(), dir_ / "machine.reg", [](const std::string&) {}};
  // The store is created per test, after SetUpTestSuite has already run. In the store-less suite
  // it is therefore made with the session bus variables already removed.
  std::unique_ptr<ICredentialStore> store_ = CreateSecretServiceStore();
  std::vector<std::string> lastRunBoxes_;
};

// Without a session bus: no test here may reach the desktop's own keyring.
class SavedSettingsWithoutStore : public SavedSettingsFixture {
 protected:
  // This runs once per suite, and the environment changes last for the rest of the process. Inside
  // the private Secret Service session it leaves the environment untouched, because SetUp skips
  // every test there.
  static void SetUpTestSuite() {
    if (std::getenv("QUELIN_TEST_SECRET_SERVICE"))
      return;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");  // no autolaunched bus either
    setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  }
  void SetUp() override {
    if (std::getenv("QUELIN_TEST_SECRET_SERVICE"))
      GTEST_SKIP() << "runs only outside the private Secret Service session";
  }
};

// With no hive at all, the reading logs exactly one failure line and fills nothing into the form.
TEST_F(SavedSettingsWithoutStore, FirstStartFailsAtTheFirstNumberAndLeavesTheFormEmpty) {
  const FakeForm form = ReadInNewRun();
  EXPECT_EQ(log_.Messages(), std::vector{kReadFailed});
  EXPECT_TRUE(form.login.isEmpty());
  EXPECT_TRUE(form.password.isEmpty());
  EXPECT_FALSE(form.savePassword);
  EXPECT_FALSE(form.showPassword);
  EXPECT_THAT(lastRunBoxes_, IsEmpty());
}

TEST_F(SavedSettingsWithoutStore, WithoutSavePasswordTheChoicesComeBackButNotTheLogin) {
  // Old Username and Password values are seeded so the write can be seen removing them when Save
  // password is off.
  SeedUserHive("\"Username\"=\"old\"\n\"Password\"=\"Pa55-old\"\n");
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(FilledForm(false, true));
  EXPECT_EQ(log_.Messages().back(), kWriteOk);

  const std::string hive = FileBytes(UserHive());
  EXPECT_THAT(hive, Not(HasSubstr("Username")));
  EXPECT_THAT(hive, Not(HasSubstr("Password")));
  // The unchecked box is stored as a dword 0, not left out.
  EXPECT_THAT(hive, HasSubstr("\"SavePass\"=dword:00000000"));
  ExpectPasswordNowhereInFiles();

  // Restart clears the earlier lines, so the comparison below sees only what the new run's reading
  // logged.
  log_.Restart();
  const FakeForm form = ReadInNewRun();
  EXPECT_EQ(log_.Messages(), std::vector{kReadOk});
  EXPECT_TRUE(form.login.isEmpty());
  EXPECT_TRUE(form.password.isEmpty());
  EXPECT_FALSE(form.savePassword);
  EXPECT_TRUE(form.showPassword);
  EXPECT_EQ(form.remembered, FilledForm(false, false).remembered);
}

// Any non-zero SavePass, such as 7 here, counts as checked. UnmarkPass is seeded because a missing
// UnmarkPass ends the reading, as the next test shows.
TEST_F(SavedSettingsWithoutStore, AnyNonZeroSavePassChecksTheBoxAndIsWrittenBackAsOne) {
  SeedUserHive(
      "\"SavePass\"=dword:00000007\n\"UnmarkPass\"=dword:00000000\n\"Protocol\"=\"PPTP\"\n");
  FakeForm form = ReadInNewRun();
  EXPECT_EQ(log_.Messages(), std::vector{kReadOk});
  EXPECT_TRUE(form.savePassword);
  EXPECT_EQ(form.remembered[RememberedChoice::Protocol], QStringLiteral("PPTP"));

  // The form exactly as the reading left it is written back, so the 7 must come out normalised to
  // 1.
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(form);
  EXPECT_THAT(FileBytes(UserHive()), HasSubstr("\"SavePass\"=dword:00000001"));
}

TEST_F(SavedSettingsWithoutStore, TheFirstDamagedValueEndsTheReading) {
  struct Case {
    const char* what;
    std::string values;
    QString login;      // applied before the damage, or not
    bool savePassword;  // the box as the reading left it
    QString country;    // read only when nothing before it was damaged
  };
  // A valid Username followed by a valid dword SavePass, so a case built on it can go wrong only
  // in what follows.
  const std::string good = "\"Username\"=\"bob\"\n\"SavePass\"=dword:1\n";
  // Tracing "UnmarkPass missing": bob is applied, SavePass 1 checks the box, and the missing
  // UnmarkPass then stops the reading, so Country stays empty even though Spain is in the file.
  const Case cases[] = {
      {"SavePass as a string", "\"Username\"=\"bob\"\n\"SavePass\"=\"1\"\n\"Country\"=\"Spain\"\n",
       QStringLiteral("bob"), false, QString()},
      {"UnmarkPass missing", good + "\"Country\"=\"Spain\"\n", QStringLiteral("bob"), true,
       QString()},
      {"Username as a number", "\"Username\"=dword:5\n\"SavePass\"=dword:1\n", QString(), false,
       QString()},
      {"Password as a number", "\"Username\"=\"bob\"\n\"Password\"=dword:5\n",
       QStringLiteral("bob"), false, QString()},
      {"Server as a number after a good Country",
       good + "\"UnmarkPass\"=dword:0\n\"Country\"=\"Spain\"\n\"Server\"=dword:0\n",
       QStringLiteral("bob"), true, QStringLiteral("Spain")},
  };
  // Each case overwrites the hive and restarts the log. Only the last line is compared, because
  // earlier lines may come from the password handling.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedUserHive(c.values);
    log_.Restart();
    FakeForm form = ReadInNewRun();
    EXPECT_EQ(log_.Messages().back(), kReadFailed);
    EXPECT_EQ(form.login, c.login);
    EXPECT_EQ(form.savePassword, c.savePassword);
    EXPECT_EQ(form.remembered[RememberedChoice::Country], c.country);
    // Port is never seeded, so it must stay empty in every case.
    EXPECT_TRUE(form.remembered[RememberedChoice::Port].isEmpty());
  }
}

TEST_F(SavedSettingsWithoutStore, AnUnwritableHiveIsLoggedAndTheCommandGoesOn) {
  // A file where the hive's folder should be: even root cannot write below it.
  std::ofstream(dir_ / "config") << "not a folder";
  // A regular file named config blocks the creation of config/quelin whatever the permissions are.
  // The write should only be logged, with no dialog shown.
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(FilledForm(true, false));
  EXPECT_EQ(log_.Messages(), std::vector{kWriteFailed});
  EXPECT_THAT(run.dialogs.Texts(), IsEmpty());
  ExpectPasswordNowhereInFiles();
}

// Both writes use the same run object: the log should hold two lines per write, but the dialog
// should appear only once.
TEST_F(SavedSettingsWithoutStore, SavePasswordWithoutAStoreSavesNoPasswordAndTellsOnce) {
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(FilledForm(true, true));
  run.settings.WriteParameters(FilledForm(true, true));

  const auto lines = log_.Messages();
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 is a starts-with test, since the bracketed reason after the prefix
  // varies.
  EXPECT_EQ(lines[0].rfind(u"Password not saved: credential store not reachable (", 0), 0u);
  EXPECT_EQ(lines[1], kWriteOk);
  ASSERT_EQ(run.dialogs.Texts().size(), 1u);
  EXPECT_THAT(run.dialogs.Texts()[0], HasSubstr("The password was not saved"));
  // The login is still written to the hive even though the password is not.
  EXPECT_THAT(FileBytes(UserHive()), HasSubstr("\"Username\"=\"alice\""));
  ExpectPasswordNowhereInFiles();

  // The next run: the login is back, the password is not, and this run says why.
  const FakeForm form = ReadInNewRun();
  // The box comes back checked from SavePass 1, but the password lookup fails, and this run shows
  // a dialog saying it could not be read.
  EXPECT_EQ(form.login, QStringLiteral("alice"));
  EXPECT_TRUE(form.password.isEmpty());
  EXPECT_TRUE(form.savePassword);
  EXPECT_THAT(lastRunBoxes_, Contains(HasSubstr("could not be read")));
}

// A password an earlier version kept in plain text is the user's only copy until the store has
// it: a start that cannot move it leaves the file exactly as it was.
TEST_F(SavedSettingsWithoutStore, APlainTextPasswordThatCannotMoveStaysInTheHive) {
  // Both cases expect the password in the form and a byte-identical hive. They differ in the log
  // prefix and in whether a dialog appears.
  struct Case {
    const char* name;
    std::string login;  // the "Username" line, or empty for none
    std::u16string logPrefix;
    bool told;
  } const cases[] = {
      {"store not reachable", "\"Username\"=\"alice\"\n",
       u"Plain-text password left in the registry: credential store not reachable (", true},
      {"no user name to keep it under", "",
       u"Plain-text password left in the registry: no saved user name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Restart();
    SeedUserHive(c.login + "\"Password\"=\"" + kPassword +
                 "\"\n\"SavePass\"=dword:1\n\"UnmarkPass\"=dword:0\n");
    // The snapshot is compared byte for byte, so even a rewrite with the same values in another
    // layout would fail the test.
    const std::string before = FileBytes(UserHive());

    const FakeForm form = ReadInNewRun();

    EXPECT_EQ(form.password, QString::fromUtf8(kPassword));
    EXPECT_EQ(FileBytes(UserHive()), before);
    const auto lines = log_.Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(c.logPrefix, 0), 0u) << ToUtf8(lines[0]);
    EXPECT_EQ(lines[1], kReadOk);
    EXPECT_EQ(lastRunBoxes_.size(), c.told ? 1u : 0u);
    if (c.told && !lastRunBoxes_.empty()) {
      EXPECT_THAT(lastRunBoxes_[0], HasSubstr("stays in that file"));
    }
  }
}

// A Connect that cannot store the password keeps the plain copy while it is the password typed;
// a different password makes it stale, and it goes.
TEST_F(SavedSettingsWithoutStore, AConnectKeepsThePlainPasswordOnlyWhileItIsTheOneTyped) {
  // For each case the hive is seeded again, because the second case expects the plain copy to be
  // removed.
  struct Case {
    const char* name;
    const char* typed;
    bool kept;
  } const cases[] = {{"same password", kPassword, true}, {"another password", "other-7", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedUserHive(std::string("\"Username\"=\"alice\"\n\"Password\"=\"") + kPassword +
                 "\"\n\"SavePass\"=dword:1\n\"UnmarkPass\"=dword:0\n");
    SettingsRun run(registry_, *store_);
    FakeForm form = FilledForm(true, false);
    form.password = QString::fromUtf8(c.typed);
    run.settings.WriteParameters(form);

    // The plain copy counts as kept exactly when the original password text still occurs anywhere
    // in the hive bytes.
    EXPECT_EQ(FileBytes(UserHive()).find(kPassword) != std::string::npos, c.kept);
    EXPECT_EQ(log_.Messages().back(), kWriteOk);
  }
}

// Against gnome-keyring in the private session of with_secret_service.sh.
class SavedSettingsWithKeyring : public SavedSettingsFixture {
 protected:
  // This is the mirror of the store-less suite's SetUp, so each test runs in exactly one of the
  // two environments.
  void SetUp() override {
    if (!std::getenv("QUELIN_TEST_SECRET_SERVICE"))
      GTEST_SKIP() << "needs the private Secret Service of with_secret_service.sh";
  }

  // EXPECT_NE is not fatal, so the outcome is still returned when the store is unreachable. The
  // caller's comparison then fails as well, with the store's error text already reported.
  CredentialOutcome StoredFor(const char* user, std::string* password = nullptr) {
    std::string found;
    const CredentialResult result = store_->Lookup(kDomain, user, found);
    EXPECT_NE(result.outcome, CredentialOutcome::Unreachable) << result.error;
    if (password)
      *password = found;
    return result.outcome;
  }
};

TEST_F(SavedSettingsWithKeyring, SavePasswordKeepsItInTheKeyringAndBringsItBack) {
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(FilledForm(true, true));
  EXPECT_EQ(log_.Messages(), std::vector{kWriteOk});
  EXPECT_THAT(run.dialogs.Texts(), IsEmpty());
  ExpectPasswordNowhereInFiles();
  // This catches a Password value with any content, not only the current password.
  EXPECT_THAT(FileBytes(UserHive()), Not(HasSubstr("Password\"=")));

  const FakeForm form = ReadInNewRun();
  EXPECT_EQ(log_.Messages().back(), kReadOk);
  EXPECT_EQ(form.login, QStringLiteral("alice"));
  EXPECT_EQ(form.password, QString::fromUtf8(kPassword));
  EXPECT_TRUE(form.savePassword);
  EXPECT_TRUE(form.showPassword);
  EXPECT_THAT(lastRunBoxes_, IsEmpty());
}

// The window reads the settings before it shows and asks the keyring only once it is on screen:
// the password comes then, unless the user has typed one or another user name meanwhile.
TEST_F(SavedSettingsWithKeyring, APasswordLookupLeftForLaterFillsOnlyAnUntouchedForm) {
  {
    SettingsRun first(registry_, *store_);
    first.settings.WriteParameters(FilledForm(true, false));
  }
  struct Case {
    const char* name;
    QString typedLogin;     // empty: left as read
    QString typedPassword;  // empty: left as read
    QString password;       // what the form ends with
  };
  // In "another user", the login is changed to bob, so alice's stored password must not fill the
  // form and it ends empty.
  const Case cases[] = {
      {"untouched", {}, {}, QString::fromUtf8(kPassword)},
      {"password typed", {}, QStringLiteral("typed-1"), QStringLiteral("typed-1")},
      {"another user", QStringLiteral("bob"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRun run(registry_, *store_);
    FakeForm form;
    // Later fills in the login from the hive but defers the keyring lookup.
    run.settings.ReadParameters(form, SavedSettings::StoreLookup::Later);
    EXPECT_EQ(form.login, QStringLiteral("alice"));
    EXPECT_TRUE(form.password.isEmpty()) << "looked up before it was asked for";
    EXPECT_EQ(log_.Messages().back(), kReadOk);
    if (!c.typedLogin.isEmpty())
      form.login = c.typedLogin;
    if (!c.typedPassword.isEmpty())
      form.password = c.typedPassword;

    // This performs the deferred lookup. A password typed meanwhile, or a login other than the one
    // read, stops it from being applied.
    run.settings.RestoreLaterPassword(form);
    EXPECT_EQ(form.password, c.password);
    // Once only.
    form.password.clear();
    // The first call used up the deferred lookup. Clearing the password and calling again must
    // leave it empty; this state is per run, since each case makes a new run.
    run.settings.RestoreLaterPassword(form);
    EXPECT_TRUE(form.password.isEmpty());
    EXPECT_THAT(run.dialogs.Texts(), IsEmpty());
  }
}

TEST_F(SavedSettingsWithKeyring, UncheckingOrChangingTheLoginRemovesTheOldSecret) {
  SettingsRun run(registry_, *store_);
  run.settings.WriteParameters(FilledForm(true, false));
  // ASSERT, because the later NotFound checks mean nothing unless alice's secret was first stored.
  ASSERT_EQ(StoredFor("alice"), CredentialOutcome::Ok);
  ExpectPasswordNowhereInFiles();

  // Renaming with save still on moves the secret: alice's entry goes and carol's is created.
  FakeForm renamed = FilledForm(true, false);
  renamed.login = QStringLiteral("carol");
  run.settings.WriteParameters(renamed);
  EXPECT_EQ(StoredFor("alice"), CredentialOutcome::NotFound);
  EXPECT_EQ(StoredFor("carol"), CredentialOutcome::Ok);

  // Unchecking Save password removes the current login's secret as well.
  run.settings.WriteParameters(FilledForm(false, false));
  EXPECT_EQ(StoredFor("carol"), CredentialOutcome::NotFound);
  ExpectPasswordNowhereInFiles();
  EXPECT_THAT(run.dialogs.Texts(), IsEmpty());
  EXPECT_TRUE(ReadInNewRun().password.isEmpty());
}

TEST_F(SavedSettingsWithKeyring, APlainTextPasswordMovesIntoTheKeyring) {
  // Reading this hive should move the plain password into the keyring under dave and remove it
  // from the file.
  SeedUserHive(std::string("\"Username\"=\"dave\"\n\"Password\"=\"") + kPassword +
               "\"\n\"SavePass\"=dword:1\n\"UnmarkPass\"=dword:0\n");
  EXPECT_EQ(ReadInNewRun().password, QString::fromUtf8(kPassword));
  ExpectPasswordNowhereInFiles();
  std::string moved;
  EXPECT_EQ(StoredFor("dave", &moved), CredentialOutcome::Ok);
  EXPECT_EQ(moved, kPassword);
  // The hive no longer holds the password, so it can only come from the keyring now.
  EXPECT_EQ(ReadInNewRun().password, QString::fromUtf8(kPassword));  // now from the keyring
}

// With no user name there is nothing to file the secret under, so it stays in the hive. Unlike the
// unreachable-store case, no dialog is shown.
TEST_F(SavedSettingsWithKeyring, APlainTextPasswordWithoutAUserNameStaysInTheHive) {
  SeedUserHive(std::string("\"Password\"=\"") + kPassword +
               "\"\n\"SavePass\"=dword:1\n\"UnmarkPass\"=dword:0\n");
  const std::string before = FileBytes(UserHive());
  EXPECT_EQ(ReadInNewRun().password, QString::fromUtf8(kPassword));
  EXPECT_EQ(FileBytes(UserHive()), before);
  // An empty user name must not have received the secret either.
  EXPECT_EQ(StoredFor(""), CredentialOutcome::NotFound);
  EXPECT_THAT(lastRunBoxes_, IsEmpty());
}

TEST_F(SavedSettingsWithKeyring, StoreLookUpAndRemoveKeepUsersAndServicesApart) {
  struct Entry {
    const char* service;
    const char* user;
    const char* password;
  };
  // The entries differ only in case of the user (u and U), only in service, or have an empty user
  // name. The last one checks that non-ASCII characters, quotes and a backslash round-trip.
  const Entry entries[] = {{"a.example", "u", "p1"},
                           {"a.example", "U", "p2"},
                           {"b.example", "u", "p3"},
                           {"a.example", "", "p4"},
                           {"a.example", "ü ñ \"'\\", "päss wörd"}};
  for (const Entry& e : entries)
    ASSERT_EQ(store_->Store(e.service, e.user, e.password).outcome, CredentialOutcome::Ok);
  // Storing again under the same service and user replaces p1.
  ASSERT_EQ(store_->Store("a.example", "u", "p1-new").outcome, CredentialOutcome::Ok);
  ASSERT_EQ(store_->Remove("b.example", "u").outcome, CredentialOutcome::Ok);
  // Removing an entry that does not exist still reports Ok.
  ASSERT_EQ(store_->Remove("b.example", "nobody").outcome, CredentialOutcome::Ok);

  const std::map<std::pair<std::string, std::string>, std::string> expected = {
      {{"a.example", "u"}, "p1-new"},
      {{"a.example", "U"}, "p2"},
      {{"a.example", ""}, "p4"},
      {{"a.example", "ü ñ \"'\\"}, "päss wörd"}};
  for (const auto& [key, password] : expected) {
    std::string found;
    EXPECT_EQ(store_->Lookup(key.first, key.second, found).outcome, CredentialOutcome::Ok);
    EXPECT_EQ(found, password);
  }
  // found is pre-filled so the check below proves that NotFound clears it.
  std::string found = "left over";
  EXPECT_EQ(store_->Lookup("b.example", "u", found).outcome, CredentialOutcome::NotFound);
  EXPECT_TRUE(found.empty());
}

// A daemon that holds the call and never answers: the store gives up at its limit. SIGSTOP on
// the real daemon is the fault.
TEST_F(SavedSettingsWithKeyring, AStalledSecretServiceIsUnreachableWithinTheLimit) {
  // Stored first so the final lookup after the daemon resumes has something to find.
  ASSERT_EQ(store_->Store(kDomain, "erin", "x").outcome, CredentialOutcome::Ok);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << error->message;
  // The bus daemon is asked for the PID of the process that owns org.freedesktop.secrets, so that
  // exactly that process can be stopped.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  ASSERT_TRUE(reply) << error->message;
  guint32 daemon = 0;
  g_variant_get(reply, "(u)", &daemon);
  g_variant_unref(reply);

  // A separate store with a 300 ms limit keeps the stall short, while the fixture's store_ keeps
  // its own limit.
  const auto quick = CreateSecretServiceStore(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(static_cast<pid_t>(daemon), SIGSTOP), 0);
  std::string password;
  const CredentialResult stalled = quick->Lookup(kDomain, "erin", password);
  // The daemon is resumed right after the stalled lookup, before any check runs, so the session's
  // keyring is usable again whatever the outcome.
  kill(static_cast<pid_t>(daemon), SIGCONT);
  EXPECT_EQ(stalled.outcome, CredentialOutcome::Unreachable);
  EXPECT_THAT(stalled.error, HasSubstr("did not answer in time"));
  // The same quick store works once the daemon runs again, so a time-out does not leave it broken.
  EXPECT_EQ(quick->Lookup(kDomain, "erin", password).outcome, CredentialOutcome::Ok);
}

// Locking cannot be undone without a prompt, so this runs in a keyring session of its own.
class SavedSettingsLockedKeyring : public SavedSettingsWithKeyring {
 protected:
  // The default collection is found by its alias and locked. secret_service_lock_sync returns how
  // many objects it locked, so 1 means the keyring really is locked.
  static void LockDefaultKeyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* keyring = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(keyring) << (error ? error->message : "no default keyring");
    // g_list_append takes no reference, so the list is freed on its own and the keyring is
    // unreffed separately.
    GList* objects = g_list_append(nullptr, keyring);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(keyring);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
  }
};

TEST_F(SavedSettingsLockedKeyring, ALockedKeyringIsNeverUnlockedAndNeverBypassed) {
  // The secret is stored while the keyring is still unlocked, so the reading afterwards has
  // something it could find.
  SettingsRun first(registry_, *store_);
  first.settings.WriteParameters(FilledForm(true, false));
  LockDefaultKeyring();

  // The login still comes from the hive, but the locked keyring yields no password, and a single
  // dialog names the lock.
  const FakeForm form = ReadInNewRun();
  EXPECT_EQ(form.login, QStringLiteral("alice"));
  EXPECT_TRUE(form.password.isEmpty());
  ASSERT_EQ(lastRunBoxes_.size(), 1u);
  EXPECT_THAT(lastRunBoxes_[0], HasSubstr("locked"));

  log_.Restart();
  SettingsRun second(registry_, *store_);
  // Saving into a locked keyring counts as unreachable: the password is skipped with its reason
  // logged, and the rest of the write still succeeds.
  second.settings.WriteParameters(FilledForm(true, false));
  EXPECT_EQ(log_.Messages().front(),
            u"Password not saved: credential store not reachable (the default keyring is locked)");
  EXPECT_EQ(log_.Messages().back(), kWriteOk);
  ExpectPasswordNowhereInFiles();
}

}  // namespace
}  // namespace quelin::testing
