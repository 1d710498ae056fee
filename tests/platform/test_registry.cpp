/*
 * Tests a registry store kept in two text hive files in the export format, one for the current
 * user and one for the machine. HiveRegistry is driven through its set, get, query, open, create
 * and delete calls, and the tests check both the returned results and the bytes left on disk.
 * FormatRegFile, ParseRegFile and DefaultHivePaths are tested on their own. The RegistryTest
 * fixture puts both hives in a fresh temporary folder and records every notice the registry emits,
 * and most tests end by counting those notices. Helpers read and write whole files, wait out the
 * file clock, and fork children to drop root, to crash in the middle of a write, or to add writers
 * from other processes.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/reg_file.h"
#include "platform/registry_hive.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Key path used by most tests. It is written with one case here and looked up with other cases
// elsewhere to exercise case-insensitive matching.
constexpr std::string_view kKey = "Software\\Quelin";
constexpr RegRoot kUser = RegRoot::CurrentUser;
constexpr RegRoot kMachine = RegRoot::LocalMachine;

// Reads the whole file in binary mode, so \r\n and non-ASCII bytes come back exactly as they were
// stored. Tests compare the result byte for byte before and after refused or failed writes.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  // The ofstream truncates and rewrites the existing file rather than replacing it, so the inode
  // stays the same. The same-size rewrite case in ChangesByAnyWriterAreSeenOnTheNextRead depends
  // on this.
  std::ofstream(file, std::ios::binary) << text;
}

RegValue Text(std::string text, RegType type = RegType::String) {
  // A text value carries number 0 and a Number carries empty text. Tests that compare all three
  // fields of a read-back value therefore match only when the unused field also comes back empty.
  return RegValue{type, std::move(text), 0};
}

RegValue Number(std::uint32_t number) {
  return RegValue{RegType::Dword, {}, number};
}

std::vector<fs::path> FilesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind with position 0 only looks for a match at the very start, so this is a starts-with
    // test. Entries come back in directory order, which is unspecified, so callers check only the
    // count or a single element.
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      found.push_back(entry.path());
  }
  return found;
}

// Waits until the clock file changes are stamped from has passed the file's last change, so that
// a read from now on may keep the content for later reads. Bounded: a stamp in the future (a clock
// set back) ends the wait after a second.
void WaitUntilLastChangeIsPast(const fs::path& file) {
  // st_ctim is the inode change time. Both a rewrite in place and a rename onto the path update
  // it.
  struct stat info {};
  // ASSERT in a void helper only returns from the helper. The caller goes on, and gtest records
  // the failure.
  ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
  // At most 1000 waits of 1 ms each, so the loop ends after about a second even when the stamp
  // never falls behind the clock.
  for (int waited = 0; waited < 1000; ++waited) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Seconds are compared first and nanoseconds only on a tie. The comparison is strict, so a
    // clock reading equal to the stamp keeps waiting.
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string MachineHiveText(const std::string& webHost) {
  // Uses \r\n line endings, which shows the parser accepts them. The length depends only on
  // webHost, so "one.example" and "two.example" (11 characters each) give files of the same size.
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelin]\r\n"
         "\"WebHost\"=\"" +
         webHost + "\"\r\n";
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits,
  // so a folder compares equal to 0700 and not to S_IFDIR|0700.
  return info.st_mode & 07777;
}

// Runs body in a child process, as the unprivileged user "nobody" when the test runs as root so
// that file modes apply, and returns what body reported.
std::string RunUnprivileged(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0)
    return "pipe failed";
  const pid_t child = fork();
  // Child side: it only writes, so it closes the read end.
  if (child == 0) {
    close(channel[0]);
    // This default report is sent when dropping root fails, so the parent's comparison fails
    // visibly instead of running body as root.
    std::string report = "could not drop privileges";
    // When not running as root, body runs as the current user. Otherwise the group is changed
    // before the user, because after setuid the process may no longer change its group.
    if (geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0))
      report = body();
    const ssize_t ignored = write(channel[1], report.data(), report.size());
    (void)ignored;
    // _exit skips atexit handlers and static destructors, so the child does not run gtest's
    // teardown or flush buffers it shares with the parent.
    _exit(0);
  }
  // The parent closes its copy of the write end. Without this, read would never see end-of-file
  // once the child exits.
  close(channel[1]);
  std::string report;
  char buffer[512];
  // Reads in 512-byte pieces until end-of-file, so a report of any length arrives whole.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  close(channel[0]);
  // Reaps the child so no zombie is left behind. Its exit status is not examined, only its report.
  waitpid(child, nullptr, 0);
  return report;
}

// A registry over two hive files in a fresh folder, with its notices recorded.
class RegistryTest : public ::testing::Test {
 protected:
  // The user hive sits two folders deep, so the tests can check which folders the registry creates
  // and what modes it gives them.
  fs::path UserHive() const { return temp_ / "config" / "quelin" / "user.reg"; }
  fs::path MachineHive() const { return temp_ / "etc" / "machine.reg"; }

  std::unique_ptr<HiveRegistry> Open() {
    // The notice callback appends under a lock, because the registry may call it from whichever
    // thread is using it, and Notices() can run at the same time.
    return std::make_unique<HiveRegistry>(UserHive(), MachineHive(), [this](const std::string& l) {
      std::lock_guard guard(noticeMutex_);
      notices_.push_back(l);
    });
  }

  // The test folder opened to the unprivileged user of RunUnprivileged, which must reach it.
  bool UnprivilegedCanReach() {
    // Opens only the temp folder itself to others. If one of its parents blocks search, the access
    // check below fails, and callers skip the test.
    chmod(temp_.path().c_str(), 0755);
    return RunUnprivileged([&] {
             return std::string(access(temp_.path().c_str(), X_OK) == 0 ? "yes" : "no");
           }) == "yes";
  }

  std::vector<std::string> Notices() {
    std::lock_guard guard(noticeMutex_);
    // Returns a copy taken under the lock, so callers can index it while other notices arrive.
    return notices_;
  }

  // Each test gets its own folder, so hive files never carry over from one test to the next.
  testing::TempDir temp_;

 private:
  std::mutex noticeMutex_;
  std::vector<std::string> notices_;
};

TEST_F(RegistryTest, QueryValueReportsTypeSizeAndBytesLikeWindows) {
  auto registry = Open();
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Text", Text("abc")), kRegSuccess);
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Expand", Text("%HOME%", RegType::ExpandString)),
            kRegSuccess);
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Number", Number(0x0A0B0C0D)), kRegSuccess);

  // Each case lists the exact bytes QueryValue must produce. Strings include their trailing NUL,
  // so "abc" needs 4 bytes.
  struct Case {
    const char* name;
    RegType type;
    std::string bytes;
  };
  const Case cases[] = {
      {"Text", RegType::String, std::string("abc\0", 4)},
      {"Expand", RegType::ExpandString, std::string("%HOME%\0", 7)},
      {"Number", RegType::Dword, std::string("\x0D\x0C\x0B\x0A", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto needed = static_cast<std::uint32_t>(c.bytes.size());
    RegType type{};
    std::uint32_t size = 0;
    // A null data pointer asks only for the type and the needed size.
    EXPECT_EQ(registry->QueryValue(kUser, kKey, c.name, &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, needed);

    // The buffer is filled with '#' so that any write into it shows up when it is compared
    // afterwards.
    std::string buffer(16, '#');
    // One byte short of the needed size. The call must report kRegMoreData, set size to the full
    // needed size, and leave the buffer untouched.
    size = needed - 1;
    EXPECT_EQ(registry->QueryValue(kUser, kKey, c.name, &type, buffer.data(), &size), kRegMoreData);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer, std::string(16, '#')) << "a buffer that is too small stays untouched";

    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(registry->QueryValue(kUser, kKey, c.name, &type, buffer.data(), &size), kRegSuccess);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer.substr(0, needed), c.bytes);
  }

  std::uint32_t size = 16;
  char buffer[16];
  // A missing value and a missing key both give kRegNotFound. A null size pointer is refused
  // before any lookup happens.
  EXPECT_EQ(registry->QueryValue(kUser, kKey, "Missing", nullptr, buffer, &size), kRegNotFound);
  EXPECT_EQ(registry->QueryValue(kUser, "Software\\Nowhere", "Text", nullptr, buffer, &size),
            kRegNotFound);
  EXPECT_EQ(registry->QueryValue(kUser, kKey, "Text", nullptr, buffer, nullptr),
            kRegInvalidParameter);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  auto registry = Open();
  ASSERT_EQ(registry->SetValue(kUser, "Software\\Quelin", "UserName", Text("first")), kRegSuccess);
  // Same key and value names in other cases. This overwrites the first value instead of adding a
  // second one.
  ASSERT_EQ(registry->SetValue(kUser, "SOFTWARE\\QUELIN", "USERNAME", Text("second")), kRegSuccess);
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Stadt", Text("Zürich")), kRegSuccess);

  RegValue value;
  ASSERT_EQ(registry->GetValue(kUser, "software\\quelin", "username", value), kRegSuccess);
  EXPECT_EQ(value.text, "second");
  EXPECT_EQ(registry->GetValue(kUser, kKey, "STADT", value), kRegSuccess);

  const std::string file = ReadText(UserHive());
  // The stored spelling is the one from the first write, and a freshly written hive uses plain \n
  // line endings.
  EXPECT_THAT(file, HasSubstr("[HKEY_CURRENT_USER\\Software\\Quelin]\n\"UserName\"=\"second\""));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("USERNAME")));
}

TEST_F(RegistryTest, OpeningAndReadingNeverCreateAnything) {
  auto registry = Open();
  RegValue value;
  EXPECT_EQ(registry->OpenKey(kUser, kKey), kRegNotFound);
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Username", value), kRegNotFound);
  // Neither the hive nor its folder may appear because of a read.
  EXPECT_FALSE(fs::exists(UserHive().parent_path()));

  ASSERT_EQ(registry->CreateKey(kUser, "Software\\Quelin\\Window"), kRegSuccess);
  EXPECT_EQ(registry->OpenKey(kUser, "Software\\Quelin\\Window"), kRegSuccess);
  // Creating a nested key makes its parents exist as keys too, and they can be opened in any case.
  EXPECT_EQ(registry->OpenKey(kUser, "software"), kRegSuccess) << "parents exist with the key";
  // Keys match on whole path parts, so a prefix of a part is not a key.
  EXPECT_EQ(registry->OpenKey(kUser, "Software\\Quel"), kRegNotFound);
  EXPECT_EQ(registry->OpenKey(kMachine, kKey), kRegNotFound) << "the roots are apart";
}

TEST_F(RegistryTest, DeletingRemovesOneValueAndAMissingValueIsNoError) {
  auto registry = Open();
  // Deleting a value that was never set succeeds even before any hive file exists.
  EXPECT_EQ(registry->DeleteValue(kUser, kKey, "Password"), kRegSuccess);
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Username", Text("ann")), kRegSuccess);
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Password", Text("secret")), kRegSuccess);

  EXPECT_EQ(registry->DeleteValue(kUser, kKey, "PASSWORD"), kRegSuccess);
  EXPECT_EQ(registry->DeleteValue(kUser, kKey, "Password"), kRegSuccess);
  // A delete under a key that does not exist also succeeds.
  EXPECT_EQ(registry->DeleteValue(kUser, "Software\\Nowhere", "Password"), kRegSuccess);

  RegValue value;
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Password", value), kRegNotFound);
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Username", value), kRegSuccess);
  // The deleted value's text is gone from the file itself, not only hidden from reads.
  EXPECT_THAT(ReadText(UserHive()), ::testing::Not(HasSubstr("secret")));
}

TEST_F(RegistryTest, NamesThatALineCannotHoldAreRefused) {
  auto registry = Open();
  // A line break in a value name or key path could not be stored on one line of the hive. Both are
  // refused, and nothing is written.
  EXPECT_EQ(registry->SetValue(kUser, kKey, "two\nlines", Text("x")), kRegInvalidParameter);
  EXPECT_EQ(registry->CreateKey(kUser, "Software\\a\r\nb"), kRegInvalidParameter);
  EXPECT_FALSE(fs::exists(UserHive()));
}

// Several values in one write: all of them land, or none does.
TEST_F(RegistryTest, SetValuesStoresEveryValueOrNone) {
  auto registry = Open();
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Kept", Text("old")), kRegSuccess);
  // Byte-for-byte snapshot of the file, used to prove that a refused batch leaves it exactly as it
  // was.
  const std::string before = ReadText(UserHive());

  // The first pair is valid and the second is not, so the whole batch must be refused, including
  // the valid first value.
  EXPECT_EQ(registry->SetValues(kUser, kKey, {{"a", Text("1")}, {"two\nlines", Text("2")}}),
            kRegInvalidParameter);
  EXPECT_EQ(ReadText(UserHive()), before);

  const RegValue number{RegType::Dword, {}, 7};
  // A batch may create its key. "B" is stored here and read back below as "b".
  EXPECT_EQ(registry->SetValues(kUser, "Software\\New", {{"a", Text("1")}, {"B", number}}),
            kRegSuccess);
  EXPECT_EQ(registry->SetValues(kUser, kKey, {{"KEPT", Text("new")}, {"b", number}}), kRegSuccess);
  // A second object reads from the file, so these checks see what reached disk and not anything
  // cached in the writer.
  auto fresh = Open();
  const struct {
    std::string_view path;
    const char* name;
    RegValue value;
  } expected[] = {
      {"Software\\New", "a", Text("1")},
      {"Software\\New", "b", number},
      {kKey, "kept", Text("new")},
      {kKey, "b", number},
  };
  for (const auto& e : expected) {
    RegValue value;
    ASSERT_EQ(fresh->GetValue(kUser, e.path, e.name, value), kRegSuccess) << e.name;
    EXPECT_EQ(value.type, e.value.type) << e.name;
    EXPECT_EQ(value.text, e.value.text) << e.name;
    EXPECT_EQ(value.number, e.value.number) << e.name;
  }
  // Overwriting "KEPT" kept the spelling from the first write.
  EXPECT_NE(ReadText(UserHive()).find("\"Kept\"=\"new\""), std::string::npos);
}

TEST_F(RegistryTest, HiveWrittenByHandIsRead) {
  fs::create_directories(MachineHive().parent_path());
  // QUELIN_TEST_DATA gives the folder of the checked-in test files. The copy becomes the machine
  // hive before any registry opens it.
  fs::copy_file(QUELIN_TEST_DATA "/registry/handwritten.reg", MachineHive());
  auto registry = Open();

  struct Case {
    const char* key;
    const char* name;
    RegValue expected;
  };
  const Case cases[] = {
      {"SOFTWARE\\Morvane", "exe_path", Text("C:\\Program Files\\OpenVPN\\bin\\openvpn.exe")},
      {"SOFTWARE\\OpenVPN", "", Text("/usr/")},
      {"SOFTWARE\\OpenVPN", "log_dir", Text("%HOME%/log", RegType::ExpandString)},
      {"SOFTWARE\\OpenVPN", "count", Number(10)},
      {"SOFTWARE\\OpenVPN", "CAFÉ", Text("naïve \"quoted\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegValue value;
    ASSERT_EQ(registry->GetValue(kMachine, c.key, c.name, value), kRegSuccess);
    EXPECT_EQ(value.type, c.expected.type);
    EXPECT_EQ(value.text, c.expected.text);
    EXPECT_EQ(value.number, c.expected.number);
  }
  // A hand-written file that parses cleanly produces no notice.
  EXPECT_THAT(Notices(), SizeIs(0));
}

TEST(RegFile, WritesTheExportFormat) {
  RegHive hive;
  // Quotes and backslashes in the text must be escaped with a backslash when written.
  hive.SetValue("SOFTWARE\\Quelin", "Name", Text("a \"b\" \\c"));
  hive.SetValue("SOFTWARE\\Quelin", "Count", Number(10));
  hive.SetValue("SOFTWARE\\Quelin", "Path", Text("%A%", RegType::ExpandString));
  hive.SetValue("SOFTWARE\\Quelin", "", Text("x"));
  hive.AddKey("SOFTWARE\\Empty");
  // Expected output: dword is written as 8 lowercase hex digits (10 gives 0000000a). An
  // ExpandString is written as hex(2) bytes, two per character with the low byte first, followed
  // by two zero bytes. The empty name becomes @. A key with no values still gets its header, a
  // blank line follows each key, and keys and values appear in the order they were set, not
  // sorted.
  EXPECT_EQ(FormatRegFile(hive, kMachine),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quelin]\n"
            "\"Name\"=\"a \\\"b\\\" \\\\c\"\n"
            "\"Count\"=dword:0000000a\n"
            "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
            "@=\"x\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\n"
            "\n");
}

TEST(RegFile, ParseErrorsNameTheLineAndTheFault) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n";
  struct Case {
    std::string text;
    int line;
    const char* fault;
  };
  const Case cases[] = {
      {"REGEDIT4\n", 1, "expected \"Windows Registry Editor Version 5.00\""},
      {"Windows Registry Editor Version 5.00\n\n\"A\"=\"x\"\n", 3, "before the first [key]"},
      {head + "\"A\"=\"open\n", 4, "no closing quote"},
      {head + "\"A\"=\"C:\\temp\"\n", 4, "unknown escape \\t"},
      {head + "\"A\"=\"x\" y\n", 4, "after the closing quote"},
      {head + "\"A\"=dword:123456789\n", 4, "1 to 8 hex digits"},
      {head + "\"A\"=dword:12g4\n", 4, "1 to 8 hex digits"},
      {head + "\"A\"=hex(2):41,00,\\\n  42\n", 4, "even number of bytes"},
      {head + "\"A\"=hex(2):41,00,\\\n  42,00\n\"B\"=hex(2):4x\n", 6, "\"4x\" is not a hex byte"},
      {head + "\"A\"=hex(2):41,00,\\\n", 4, "past the end of the file"},
      {head + "\"A\"=hex:00\n", 4, "unsupported value type"},
      {head + "\"A\"=-\n", 4, "value deletions"},
      {head + "A=\"x\"\n", 4, "expected a [key]"},
      {head + "\"A\" \"x\"\n", 4, "expected ="},
      {head + "[-HKEY_LOCAL_MACHINE\\K]\n", 4, "key deletions"},
      {head + "[HKEY_LOCAL_MACHINE\\K\n", 4, "closing ]"},
      {head + "[HKEY_CURRENT_USER\\Software]\n", 4, "not under HKEY_LOCAL_MACHINE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RegParseResult result = ParseRegFile(c.text, kMachine);
    EXPECT_EQ(result.errorLine, c.line);
    EXPECT_THAT(result.error, HasSubstr(c.fault));
  }
  // An empty file and a file of blank lines are both valid hives with nothing in them.
  EXPECT_TRUE(ParseRegFile("", kMachine).ok());
  EXPECT_TRUE(ParseRegFile("\r\n  \n", kMachine).ok());
}

TEST_F(RegistryTest, EveryTypeSurvivesAWriteAndAFreshRead) {
  // Long enough that its hex(2) form must span several lines, and it holds characters that take 2
  // to 4 bytes in UTF-8.
  const std::string longPath = "%APPDATA%\\Quelin\\" + std::string(60, 'x') + "\\Zürich 𝄞";
  struct Case {
    const char* name;
    RegValue value;
  };
  const Case cases[] = {
      {"Quotes", Text("say \"hi\" \\ back\\")},
      {"Equals", Text("a=b;c=\"d\"")},
      {"NonAscii", Text("Zürich, 東京, ☃")},
      {"Empty", Text("")},
      {"Lines", Text("first\r\nsecond\n")},
      {"Expand", Text(longPath, RegType::ExpandString)},
      {"EmptyExpand", Text("", RegType::ExpandString)},
      {"Zero", Number(0)},
      {"Max", Number(0xFFFFFFFF)},
      {"", Text("unnamed")},
      {"Näme \"with\" = and \\", Number(7)},
  };
  {
    // The writer lives in its own block and is gone before the reader opens, so every value must
    // come back from the file.
    auto writer = Open();
    for (const Case& c : cases)
      ASSERT_EQ(writer->SetValue(kUser, kKey, c.name, c.value), 0);
  }
  auto reader = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegValue value;
    ASSERT_EQ(reader->GetValue(kUser, kKey, c.name, value), kRegSuccess);
    EXPECT_EQ(value.type, c.value.type);
    EXPECT_EQ(value.text, c.value.text);
    EXPECT_EQ(value.number, c.value.number);
  }
  EXPECT_THAT(Notices(), SizeIs(0));
}

TEST_F(RegistryTest, FilesGetTheirModes) {
  auto registry = Open();
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Password", Text("secret")), kRegSuccess);
  // The user hive is readable only by its owner, and the folder made for it is closed to everyone
  // else.
  EXPECT_EQ(ModeOf(UserHive()), 0600u);
  EXPECT_EQ(ModeOf(UserHive().parent_path()), 0700u);

  ASSERT_EQ(registry->SetValue(kMachine, kKey, "WebHost", Text("a.example")), kRegSuccess);
  EXPECT_EQ(ModeOf(MachineHive()), 0644u) << "every user reads the machine-wide settings";
  // A mode set by hand must survive the next write, even though writes go through a temporary
  // file, as the crash test shows.
  chmod(MachineHive().c_str(), 0640);
  ASSERT_EQ(registry->SetValue(kMachine, kKey, "WebHost", Text("b.example")), kRegSuccess);
  EXPECT_EQ(ModeOf(MachineHive()), 0640u) << "a mode the administrator chose is kept";
}

// A hive named without a folder (QUELIN_MACHINE_HIVE=machine.reg beside a portable copy) is the
// working folder's: written there, and its write reported as the success it is.
TEST_F(RegistryTest, HiveNamedWithoutAFolderIsWrittenInTheWorkingFolder) {
  struct Case {
    RegRoot root;
    const char* file;
  };
  const Case cases[] = {{kUser, "user.reg"}, {kMachine, "machine.reg"}};
  const fs::path workingFolder = fs::current_path();
  // Relative hive names resolve against the working folder, so the test moves into the temp folder
  // for the writes.
  fs::current_path(temp_.path());
  HiveRegistry registry("user.reg", "machine.reg", nullptr);
  std::vector<RegResult> results;
  for (const Case& c : cases)
    results.push_back(registry.SetValue(c.root, kKey, "WebHost", Text(c.file)));
  // Results are kept in a vector and checked only after the working folder is restored, so no
  // failed check can leave the process running inside the temp folder.
  fs::current_path(workingFolder);

  // The reader uses absolute paths, which shows the files really landed in the temp folder.
  HiveRegistry reader(temp_ / "user.reg", temp_ / "machine.reg", nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(results[i], kRegSuccess);
    RegValue value;
    ASSERT_EQ(reader.GetValue(cases[i].root, kKey, "WebHost", value), kRegSuccess);
    EXPECT_EQ(value.text, cases[i].file);
  }
}

// Only folders the write itself makes get the hive's mode; what is already there keeps its own,
// a link is never changed through, and a part that is not a folder is an error.
TEST_F(RegistryTest, FolderCreationChangesOnlyWhatItMakes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    bool written;
    std::vector<std::pair<std::string, mode_t>> modes;  // below the case's root
    std::string notice = {};                            // a part of the one notice, if any
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, true, {{"config", 0700}, {"config/quelin", 0700}}},
      {"an existing folder keeps its mode",
       [](const fs::path& root) {
         fs::create_directory(root / "config");
         chmod((root / "config").c_str(), 0751);
       },
       true,
       {{"config", 0751}, {"config/quelin", 0700}}},
      {"a link to a folder is used and its folder keeps its mode",
       [](const fs::path& root) {
         fs::create_directory(root / "real");
         chmod((root / "real").c_str(), 0751);
         fs::create_directory_symlink(root / "real", root / "config");
       },
       true,
       {{"real", 0751}, {"real/quelin", 0700}}},
      {"a link named like the folder to a file",
       [](const fs::path& root) {
         fs::create_directory(root / "config");
         WriteText(root / "secret", "x");
         chmod((root / "secret").c_str(), 0600);
         // The last part of the hive's folder path is a link to a file. Creating the folder must
         // fail without changing the file's mode through the link.
         fs::create_symlink(root / "secret", root / "config" / "quelin");
       },
       false,
       {{"secret", 0600}},
       "Not a directory"},
      {"a file named like the folder",
       [](const fs::path& root) {
         fs::create_directory(root / "config");
         WriteText(root / "config" / "quelin", "x");
         chmod((root / "config" / "quelin").c_str(), 0640);
       },
       false,
       {{"config/quelin", 0640}},
       "Not a directory"},
      {"the lock file is a link",
       [](const fs::path& root) {
         fs::create_directories(root / "config" / "quelin");
         fs::create_symlink(root / "elsewhere", root / "config" / "quelin" / "user.reg.lock");
       },
       false,
       {},
       "could not lock"},
  };
  // The umask is narrowed for the loop and restored after it.
  const mode_t previousMask = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root, so what one case prepares cannot affect another.
    testing::TempDir root;
    c.prepare(root.path());
    std::vector<std::string> notices;
    HiveRegistry registry(root / "config" / "quelin" / "user.reg", root / "machine.reg",
                          [&](const std::string& line) { notices.push_back(line); });

    const RegResult result = registry.SetValue(kUser, kKey, "Country", Text("Norway"));

    // A failed write shows its result code in the message.
    EXPECT_EQ(result == kRegSuccess, c.written) << result;
    for (const auto& [path, mode] : c.modes)
      EXPECT_EQ(ModeOf(root / path), mode) << path;
    // symlink_status looks at the link itself, so this proves no case created the link target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "elsewhere")));
    // An empty expected notice means the case must be silent. Otherwise exactly one notice is
    // expected, containing the given text.
    if (c.notice.empty()) {
      EXPECT_THAT(notices, SizeIs(0));
    } else {
      ASSERT_THAT(notices, SizeIs(1));
      EXPECT_THAT(notices[0], HasSubstr(c.notice));
    }
  }
  umask(previousMask);
}

TEST_F(RegistryTest, DamagedHiveIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string damaged =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quelin]\n"
      "\"Username\"=\"ann\"\n\"SavePass\"=dword:1x\n";
  fs::create_directories(UserHive().parent_path());
  WriteText(UserHive(), damaged);
  auto registry = Open();

  RegValue value;
  // The Username line before the error is not kept: a damaged hive reads as empty.
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Username", value), kRegNotFound);
  EXPECT_EQ(registry->OpenKey(kUser, kKey), kRegNotFound);
  // The damaged file is renamed to a name that starts with "user.reg.damaged-". It is found by
  // that prefix because the rest of the name is not fixed.
  const auto aside = FilesStartingWith(UserHive().parent_path(), "user.reg.damaged-");
  ASSERT_THAT(aside, SizeIs(1));
  EXPECT_EQ(ReadText(aside[0]), damaged);
  EXPECT_FALSE(fs::exists(UserHive()));
  ASSERT_THAT(Notices(), SizeIs(1));
  EXPECT_THAT(Notices()[0], HasSubstr(aside[0].string()));
  // The notice names the file that was set aside, the line of the error and the fault.
  EXPECT_THAT(Notices()[0], HasSubstr("line 5: dword: needs 1 to 8 hex digits"));

  ASSERT_EQ(registry->SetValue(kUser, kKey, "Username", Text("bob")), kRegSuccess);
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Username", value), kRegSuccess);
  EXPECT_EQ(value.text, "bob");
  // The next write creates a fresh hive and leaves the set-aside copy and the notice count
  // unchanged.
  EXPECT_EQ(ReadText(aside[0]), damaged);
  EXPECT_THAT(Notices(), SizeIs(1));
}

// Reads keep what they parsed while the file stays the same; whoever changes it, the next read
// sees the change, also right after a read of a file changed a moment before.
TEST_F(RegistryTest, ChangesByAnyWriterAreSeenOnTheNextRead) {
  // The "replaced by a rename" case builds the new file at this path and renames it over the hive.
  const fs::path aside = fs::path(MachineHive()) += ".new";
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* expected;  // null: the value is gone
  };
  const Case cases[] = {
      {"another registry on the file",
       [&] {
         EXPECT_EQ(Open()->SetValue(kMachine, kKey, "WebHost", Text("two.example")), kRegSuccess);
       },
       "two.example"},
      {"rewritten in place to the same size",
       [&] {
         struct stat before {};
         struct stat after {};
         stat(MachineHive().c_str(), &before);
         // The same-size rewrite keeps the inode and the size, so only the change time can reveal
         // that the content changed.
         WriteText(MachineHive(), MachineHiveText("two.example"));
         stat(MachineHive().c_str(), &after);
         EXPECT_EQ(before.st_ino, after.st_ino);
         EXPECT_EQ(before.st_size, after.st_size);
       },
       "two.example"},
      {"replaced by a rename",
       [&] {
         WriteText(aside, MachineHiveText("two.example"));
         fs::rename(aside, MachineHive());
       },
       "two.example"},
      {"deleted", [&] { fs::remove(MachineHive()); }, nullptr},
  };
  fs::create_directories(MachineHive().parent_path());
  for (const Case& c : cases) {
    // Each change is tried both after the file's stamp has fallen behind the clock and right after
    // it was written, when a change within the same clock tick could leave the stamp unchanged.
    for (const bool settled : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (settled ? ", file settled" : ", file just written"));
      WriteText(MachineHive(), MachineHiveText("one.example"));
      if (settled)
        WaitUntilLastChangeIsPast(MachineHive());
      auto registry = Open();
      RegValue value;
      // Two reads before the change, so the second one may come from what the first kept.
      for (int read = 0; read < 2; ++read) {
        ASSERT_EQ(registry->GetValue(kMachine, kKey, "WebHost", value), kRegSuccess);
        EXPECT_EQ(value.text, "one.example");
      }

      c.change();
      const RegResult result = registry->GetValue(kMachine, kKey, "WebHost", value);
      if (c.expected) {
        ASSERT_EQ(result, kRegSuccess);
        EXPECT_EQ(value.text, c.expected);
      } else {
        // After the hive is deleted, both the value and its key are gone.
        EXPECT_EQ(result, kRegNotFound);
        EXPECT_EQ(registry->OpenKey(kMachine, kKey), kRegNotFound);
      }
    }
  }
  // None of these changes damages the file, so none may produce a notice.
  EXPECT_THAT(Notices(), SizeIs(0));
}

TEST_F(RegistryTest, HiveDamagedAfterAGoodReadIsStillSetAside) {
  // The extra line is a dword with no digits, making a file that fails to parse at its last line.
  const std::string damaged = MachineHiveText("two.example") + "\"Port\"=dword:\r\n";
  fs::create_directories(MachineHive().parent_path());
  WriteText(MachineHive(), MachineHiveText("one.example"));
  WaitUntilLastChangeIsPast(MachineHive());
  // A second object with read-only access to the same files.
  HiveRegistry view(UserHive(), MachineHive(), nullptr, HiveAccess::ReadOnly);
  auto registry = Open();
  RegValue value;
  // Both objects read the good file once before it is damaged.
  ASSERT_EQ(view.GetValue(kMachine, kKey, "WebHost", value), kRegSuccess);
  ASSERT_EQ(registry->GetValue(kMachine, kKey, "WebHost", value), kRegSuccess);

  WriteText(MachineHive(), damaged);
  // The read-only view reads the damaged hive as empty, but neither moves it nor sends a notice.
  EXPECT_EQ(view.GetValue(kMachine, kKey, "WebHost", value), kRegNotFound);
  EXPECT_EQ(ReadText(MachineHive()), damaged) << "a read-only view leaves it where it is";
  EXPECT_THAT(Notices(), SizeIs(0));

  // The writable registry moves the file aside on its first read after the damage and sends one
  // notice.
  EXPECT_EQ(registry->GetValue(kMachine, kKey, "WebHost", value), kRegNotFound);
  const auto aside = FilesStartingWith(MachineHive().parent_path(), "machine.reg.damaged-");
  ASSERT_THAT(aside, SizeIs(1));
  EXPECT_EQ(ReadText(aside[0]), damaged);
  ASSERT_THAT(Notices(), SizeIs(1));
  EXPECT_THAT(Notices()[0], HasSubstr(aside[0].string()));
  // Later reads find no hive and add no further notice.
  EXPECT_EQ(registry->GetValue(kMachine, kKey, "WebHost", value), kRegNotFound);
  EXPECT_THAT(Notices(), SizeIs(1));
}

// One object read from several threads while another object writes: no reader ever sees an older
// value after a newer one, and each sees the last.
TEST_F(RegistryTest, ReadersOnOtherThreadsNeverSeeAValueGoBack) {
  constexpr std::uint32_t kLast = 15;
  // The readers share one object and the writer uses another, so new values can reach the readers
  // only through the file.
  auto reader = Open();
  auto writer = Open();
  ASSERT_EQ(writer->SetValue(kUser, kKey, "Counter", Number(0)), kRegSuccess);
  std::atomic<bool> written{false};
  // One fault list per reader thread, so the threads never append to the same vector.
  std::vector<std::string> faults[2];
  std::vector<std::thread> readers;
  for (auto& found : faults) {
    readers.emplace_back([&] {
      std::uint32_t seen = 0;
      for (bool last = false; !last;) {
        last = written.load();  // a read that starts after the last write must see it
        RegValue value;
        if (reader->GetValue(kUser, kKey, "Counter", value) != kRegSuccess)
          found.push_back("read failed");
        else if (value.number < seen)
          found.push_back(std::to_string(value.number) + " after " + std::to_string(seen));
        seen = std::max(seen, value.number);
      }
      // The read that started after written became true must have returned the last value, 15.
      if (seen != kLast)
        found.push_back("ended at " + std::to_string(seen));
    });
  }
  for (std::uint32_t i = 1; i <= kLast; ++i) {
    // So that the readers may keep what they read until the next write.
    WaitUntilLastChangeIsPast(UserHive());
    EXPECT_EQ(writer->SetValue(kUser, kKey, "Counter", Number(i)), kRegSuccess);
  }
  // Set only after the final write has returned.
  written = true;
  for (std::thread& thread : readers)
    thread.join();
  EXPECT_THAT(faults[0], SizeIs(0));
  EXPECT_THAT(faults[1], SizeIs(0));
}

TEST_F(RegistryTest, WriteCutByACrashLeavesTheOldFileWhole) {
  auto registry = Open();
  ASSERT_EQ(registry->SetValue(kUser, kKey, "Old", Text("kept")), kRegSuccess);
  const std::string before = ReadText(UserHive());

  // The kernel kills the child with SIGXFSZ in the middle of writing the new hive, while it holds
  // the lock.
  const pid_t child = fork();
  if (child == 0) {
    // RLIMIT_FSIZE caps every file the child writes at 512 bytes. The 8000-byte value cannot fit,
    // so the kernel sends SIGXFSZ partway through the write.
    const rlimit small{512, 512};
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &small);
    // SIGXFSZ would otherwise dump core by default, so core files are switched off.
    setrlimit(RLIMIT_CORE, &none);
    // The default action is restored so the signal actually kills the child instead of being
    // ignored.
    signal(SIGXFSZ, SIG_DFL);
    HiveRegistry inChild(UserHive(), MachineHive(), nullptr);
    inChild.SetValue(kUser, kKey, "New", Text(std::string(8000, 'n')));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must have died from the signal and not finished its write.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  // The new content went to a file beside the hive, and that file was cut off at the 512-byte
  // limit.
  EXPECT_EQ(fs::file_size(fs::path(UserHive()) += ".tmp"), 512u) << "the cut temp file";

  // The hive itself still holds exactly the old content.
  EXPECT_EQ(ReadText(UserHive()), before);
  // The lock held by the dead child does not block this write, and the write clears away the cut
  // temp file.
  ASSERT_EQ(registry->SetValue(kUser, kKey, "After", Text("written")), kRegSuccess);
  RegValue value;
  EXPECT_EQ(registry->GetValue(kUser, kKey, "Old", value), kRegSuccess);
  EXPECT_EQ(registry->GetValue(kUser, kKey, "After", value), kRegSuccess);
  // Nothing from the write that was cut off is visible.
  EXPECT_EQ(registry->GetValue(kUser, kKey, "New", value), kRegNotFound);
  EXPECT_FALSE(fs::exists(fs::path(UserHive()) += ".tmp"));
  EXPECT_THAT(Notices(), SizeIs(0));
}

TEST_F(RegistryTest, HiveThatMayNotBeWrittenGivesAccessDeniedAndStaysAsItIs) {
  struct Case {
    const char* what;
    mode_t folderMode;
    mode_t fileMode;
    const char* expected;
  };
  const Case cases[] = {
      {"read-only folder", 0555, 0644, "get 0 set 5 create 5 delete 5"},
      {"read-only file", 0777, 0444, "get 0 set 5 create 5 delete 5"},
      {"unreadable file", 0777, 0000, "open 5 get 5 set 5 create 5 delete 5"},
  };
  if (!UnprivilegedCanReach())
    GTEST_SKIP() << "the unprivileged user cannot reach " << temp_.path();
  fs::create_directories(MachineHive().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Before each case the folder is made writable again and the hive is rewritten as the test
    // user, so every case starts from the same file.
    chmod(MachineHive().parent_path().c_str(), 0755);
    fs::remove(MachineHive());
    ASSERT_EQ(Open()->SetValue(kMachine, kKey, "WebHost", Text("www.example")), kRegSuccess);
    const std::string before = ReadText(MachineHive());
    fs::remove(fs::path(MachineHive()) += ".lock");  // so the hive's own mode is what refuses
    chmod(MachineHive().c_str(), c.fileMode);
    // The file's mode is set before the folder's, because once the folder is read-only the file
    // can still be chmodded by its owner.
    chmod(MachineHive().parent_path().c_str(), c.folderMode);

    const std::string report = RunUnprivileged([&] {
      HiveRegistry registry(UserHive(), MachineHive(), nullptr);
      RegValue value;
      std::string result;
      if (const auto open = registry.OpenKey(kMachine, kKey); open != kRegSuccess) {
        result = "open " + std::to_string(open) + " ";
      }
      result += "get " + std::to_string(registry.GetValue(kMachine, kKey, "WebHost", value));
      result += " set " + std::to_string(registry.SetValue(kMachine, kKey, "WebHost", Text("x")));
      result += " create " + std::to_string(registry.CreateKey(kMachine, "SOFTWARE\\New"));
      result += " delete " + std::to_string(registry.DeleteValue(kMachine, kKey, "WebHost"));
      return result;
    });
    EXPECT_EQ(report, c.expected);
    // Modes are restored so the test can read the file and the temp folder can be removed.
    chmod(MachineHive().parent_path().c_str(), 0755);
    chmod(MachineHive().c_str(), 0644);
    EXPECT_EQ(ReadText(MachineHive()), before);
    // A refused write leaves no temp file behind, and a refused read sets nothing aside.
    EXPECT_THAT(FilesStartingWith(MachineHive().parent_path(), "machine.reg.tmp"), SizeIs(0));
    EXPECT_THAT(FilesStartingWith(MachineHive().parent_path(), "machine.reg.damaged"), SizeIs(0));
  }
}

TEST_F(RegistryTest, DamagedHiveThatCannotBeMovedIsLeftAloneAndNeverOverwritten) {
  const std::string damaged = "this is not a hive\n";
  if (!UnprivilegedCanReach())
    GTEST_SKIP() << "the unprivileged user cannot reach " << temp_.path();
  fs::create_directories(MachineHive().parent_path());
  WriteText(MachineHive(), damaged);
  chmod(MachineHive().c_str(), 0644);
  // The read-only folder keeps the unprivileged child from renaming the damaged file aside.
  chmod(MachineHive().parent_path().c_str(), 0555);

  const std::string report = RunUnprivileged([&] {
    std::vector<std::string> notices;
    HiveRegistry registry(UserHive(), MachineHive(),
                          [&](const std::string& line) { notices.push_back(line); });
    RegValue value;
    std::string result = "get " + std::to_string(registry.GetValue(kMachine, kKey, "A", value));
    // The second read must not send a second notice about the same file.
    result += " again " + std::to_string(registry.GetValue(kMachine, kKey, "A", value));
    result += " set " + std::to_string(registry.SetValue(kMachine, kKey, "A", Text("x")));
    for (const std::string& line : notices)
      result += "\n" + line;
    return result;
  });
  chmod(MachineHive().parent_path().c_str(), 0755);
  // The first report line holds the three results. The second line is the single notice, which
  // also states why the file could not be moved.
  EXPECT_THAT(report, ::testing::StartsWith("get 2 again 2 set 5\nRegistry: "));
  EXPECT_THAT(report,
              HasSubstr("(line 1: expected \"Windows Registry Editor Version 5.00\" first)"));
  EXPECT_THAT(report, HasSubstr("could not be moved aside"));
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << "one notice, not one per read";
  // The file stays in place, and the refused write did not replace it.
  EXPECT_EQ(ReadText(MachineHive()), damaged);
}

TEST_F(RegistryTest, ConcurrentWritersOfThreadsAndProcessesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kProcesses = 2;
  constexpr int kWrites = 20;
  const auto name = [](const std::string& writer, int i) {
    return writer + "-" + std::to_string(i);
  };

  // The children are forked before any thread starts, and wait for the word to go.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char byte;
      // Each child blocks until it gets its one byte. A closed pipe with no byte ends the child
      // with code 3 before it writes anything.
      if (read(go[0], &byte, 1) != 1)
        _exit(3);
      HiveRegistry registry(UserHive(), MachineHive(), nullptr);
      for (int i = 0; i < kWrites; ++i) {
        if (registry.SetValue(kUser, kKey, name("process" + std::to_string(p), i), Number(i)) !=
            0) {
          // Exit code 1 reports a failed write, and the parent checks it through waitpid.
          _exit(1);
        }
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);

  auto shared = Open();
  auto second = Open();  // another object on the same files: only the file lock keeps order
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HiveRegistry& registry = t % 2 == 0 ? *shared : *second;
      for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(registry.SetValue(kUser, kKey, name("thread" + std::to_string(t), i), Number(i)),
                  kRegSuccess);
      }
    });
  }
  // One byte per child, written only after the threads have started, so processes and threads
  // write at the same time.
  ASSERT_EQ(write(go[1], "gg", kProcesses), kProcesses);
  close(go[1]);
  for (std::thread& thread : threads)
    thread.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Each child must have exited normally with code 0: it got its byte and every write succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // The final file is parsed directly, without a registry, so only what reached disk counts.
  RegHive hive = ParseRegFile(ReadText(UserHive()), kUser).hive;
  int missing = 0;
  // Every writer's 20 names must be present: 4 threads plus 2 processes give 120 values in all.
  for (int i = 0; i < kWrites; ++i) {
    for (int t = 0; t < kThreads; ++t)
      missing += !hive.FindValue(kKey, name("thread" + std::to_string(t), i));
    for (int p = 0; p < kProcesses; ++p)
      missing += !hive.FindValue(kKey, name("process" + std::to_string(p), i));
  }
  EXPECT_EQ(missing, 0);
  EXPECT_THAT(Notices(), SizeIs(0));
}

TEST(DefaultHivePaths, FollowTheEnvironment) {
  struct Case {
    const char* xdgConfigHome;  // null: unset
    const char* machineHive;
    const char* user;
    const char* machine;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/home/ann/.config/quelin/user.reg", "/etc/quelin/machine.reg"},
      {"/srv/cfg", nullptr, "/srv/cfg/quelin/user.reg", "/etc/quelin/machine.reg"},
      {"relative/cfg", "", "/home/ann/.config/quelin/user.reg", "/etc/quelin/machine.reg"},
      {"", "/opt/q/machine.reg", "/home/ann/.config/quelin/user.reg", "/opt/q/machine.reg"},
  };
  // The current HOME, XDG_CONFIG_HOME and QUELIN_MACHINE_HIVE are saved first, so they can be put
  // back once the test ends.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto put = [](const char* name, const char* value) {
    // A null value unsets the variable. Any other value replaces it.
    value ? setenv(name, value, 1) : unsetenv(name);
  };
  const auto home = saved("HOME");
  const auto xdg = saved("XDG_CONFIG_HOME");
  const auto machine = saved("QUELIN_MACHINE_HIVE");
  // A fixed HOME makes the fallback user path predictable.
  setenv("HOME", "/home/ann", 1);
  for (const Case& c : cases) {
    put("XDG_CONFIG_HOME", c.xdgConfigHome);
    put("QUELIN_MACHINE_HIVE", c.machineHive);
    // Rows: with XDG_CONFIG_HOME unset, empty or relative, the user hive falls back to
    // HOME/.config, and only an absolute value replaces it. An empty QUELIN_MACHINE_HIVE falls
    // back to /etc, and a set one is used as given.
    const HivePaths paths = DefaultHivePaths();
    EXPECT_EQ(paths.user, c.user);
    EXPECT_EQ(paths.machine, c.machine);
  }
  // The loop uses no ASSERT, so these restores always run and later tests see the original
  // environment.
  put("HOME", home ? home->c_str() : nullptr);
  put("XDG_CONFIG_HOME", xdg ? xdg->c_str() : nullptr);
  put("QUELIN_MACHINE_HIVE", machine ? machine->c_str() : nullptr);
}

}  // namespace
}  // namespace quelin
