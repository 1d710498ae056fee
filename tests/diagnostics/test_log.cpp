/*
 * Tests WriteLogLineTo and the process-wide WriteLog: the exact UTF-16LE bytes of a line,
 * appending after earlier text, whole lines in lock order across threads, lines dropped and later
 * reported while another process holds the file locked, no loss when two processes write at once,
 * owner-only permissions, refusal of paths that are not regular files, and writing after
 * DestroyLogLock. WriteLogLineTo takes a function that gives the time, so tests fix the stamp
 * through g_fixedTime or, in the thread test, make it count the order in which writers take the
 * lock. Expected bytes come from Utf16Le rather than from the writer's code.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/Log.h"
#include "diagnostics/time_stamp.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

// The stamps below are written out in the C locale's form.
const bool kCLocale = setenv("LC_ALL", "C", 1) == 0;

// Every stamp falls on 31 January 2024 and only the time of day varies, which is what the midnight
// cases turn on.
std::tm At(int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 31;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// UTF-16LE, spelt out byte by byte so the check does not share the writer's assumptions.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    // Low byte first; each half of a surrogate pair is a separate unit and is written the same
    // way.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Set before each write; FixedTime hands it to the writer so the expected stamp is known.
std::tm g_fixedTime;
std::tm FixedTime() {
  return g_fixedTime;
}

struct LineCase {
  const char* name;
  std::optional<std::u16string> earlierRun;  // the file's text before the line, if it exists
  std::tm time;
  std::u16string message;
  std::u16string expectedLine;
};

TEST(LogTest, WritesTheLineBytesAndAppends) {
  ASSERT_TRUE(kCLocale);
  // The stamp prefix "[01/31/24 13:45:07] " is 20 units, so 490 letters plus the two units of
  // "\r\n" make a 512-unit line and 491 make 513.
  const std::vector<LineCase> cases = {
      {"new file", std::nullopt, At(13, 45, 7), u"Zürich, 東京 𝄞",
       u"[01/31/24 13:45:07] Zürich, 東京 𝄞\r\n"},
      {"earlier run kept", u"[01/30/24 09:00:00] ------- Program closed ------- \r\n",
       At(13, 45, 7), u"------- Program started -------",
       u"[01/31/24 13:45:07] ------- Program started -------\r\n"},
      {"empty message", std::nullopt, At(13, 45, 7), u"", u"[01/31/24 13:45:07] \r\n"},
      {"midnight shows the date alone", std::nullopt, At(0, 0, 0), u"OpenVPN connected",
       u"[01/31/24] OpenVPN connected\r\n"},
      {"one second past midnight", std::nullopt, At(0, 0, 1), u"x", u"[01/31/24 00:00:01] x\r\n"},
      // Lines are built on the stack up to 512 units, longer ones apart: both sides of that.
      {"a line of 512 units", std::nullopt, At(13, 45, 7), std::u16string(490, u'a'),
       u"[01/31/24 13:45:07] " + std::u16string(490, u'a') + u"\r\n"},
      {"a line of 513 units", std::nullopt, At(13, 45, 7), std::u16string(491, u'b'),
       u"[01/31/24 13:45:07] " + std::u16string(491, u'b') + u"\r\n"},
      {"a long openvpn line", std::nullopt, At(13, 45, 7), std::u16string(5000, u'c'),
       u"[01/31/24 13:45:07] " + std::u16string(5000, u'c') + u"\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "log.txt";
    if (c.earlierRun)
      WriteBytes(path, Utf16Le(*c.earlierRun));
    g_fixedTime = c.time;

    WriteLogLineTo(path.string(), c.message, FixedTime);

    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, Utf16Le(c.earlierRun.value_or(u"") + c.expectedLine));
    ASSERT_GE(bytes.size(), 2u);
    if (!c.earlierRun) {
      // The bytes 0x5B 0x00 are '[' in UTF-16LE, so a new file begins with the line itself.
      EXPECT_EQ(bytes.substr(0, 2), std::string("\x5B\x00", 2)) << "no byte-order mark";
    }
  }
}

std::atomic<int> g_lockOrder{0};
// Called under the log lock, so each line's stamp records when its writer took the lock.
std::tm NextInLockOrder() {
  const int n = ++g_lockOrder;
  return At(n / 3600, n / 60 % 60, n % 60);
}

TEST(LogTest, LinesFromSeveralThreadsAreWholeAndInLockOrder) {
  ASSERT_TRUE(kCLocale);
  testing::TempDir dir;
  const std::string path = (dir / "log.txt").string();
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  g_lockOrder = 0;

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &path] {
      for (int i = 0; i < kLinesEach; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        // Each ASCII char widens to one UTF-16 unit.
        WriteLogLineTo(path, std::u16string(text.begin(), text.end()), NextInLockOrder);
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();

  const std::string bytes = ReadBytes(path);
  const std::string lineEnd = Utf16Le(u"\r\n");
  // Per thread, the number of the line expected next, since a thread's own lines must stay in
  // order.
  std::vector<int> nextLineOf(kThreads, 0);
  std::size_t start = 0;
  for (int n = 1; n <= kThreads * kLinesEach; ++n) {
    const std::size_t end = bytes.find(lineEnd, start);
    ASSERT_NE(end, std::string::npos) << "line " << n << " missing";
    const std::string line = bytes.substr(start, end - start);
    start = end + lineEnd.size();

    // The stamp for the nth line in the file, which is the nth taker of the lock if lines land in
    // lock order.
    const std::string prefix =
        Utf16Le(u"[" + FormatTimeStamp(At(n / 3600, n / 60 % 60, n % 60)) + u"] ");
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << "line " << n << " out of lock order";
    const std::string message = line.substr(prefix.size());
    // "thread " is 7 UTF-16 units, 14 bytes, so byte 14 is the low byte of the single-digit thread
    // number.
    const int thread = message.size() > 14 ? message[14] - '0' : -1;  // after "thread "
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << "line " << n << " is not whole";
    const std::string text =
        "thread " + std::to_string(thread) + " line " + std::to_string(nextLineOf[thread]++);
    EXPECT_EQ(message, Utf16Le(std::u16string(text.begin(), text.end())));
  }
  EXPECT_EQ(start, bytes.size()) << "stray bytes after the last line";
}

// A process that keeps the file locked (any user who can open it) costs the lines written
// meanwhile, one bounded wait, and one line that says how many were lost once it lets go.
TEST(LogTest, LinesAreDroppedWhileAnotherProcessHoldsTheFileAndTheLossIsToldAfter) {
  ASSERT_TRUE(kCLocale);
  testing::TempDir dir;
  const auto path = dir / "log.txt";
  g_fixedTime = At(8, 0, 0);
  // The child reports on ready whether it took the lock ('1') or not ('0'), then waits on release
  // until the parent's lines are written.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opening read-only is enough for flock; O_CREAT makes the log exist before the parent writes.
    // The lock lasts until the child exits.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0666);
    char signal = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
    if (write(ready[1], &signal, 1) != 1 || read(release[0], &signal, 1) != 1)
      _exit(2);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, '1');

  // Both of these lines are expected to be dropped.
  WriteLogLineTo(path.string(), u"lost while held", FixedTime);
  WriteLogLineTo(path.string(), u"also lost", FixedTime);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first write after release is preceded by the loss note with its count of 2; the count then
  // starts over, so the next line has no note.
  WriteLogLineTo(path.string(), u"written after release", FixedTime);
  WriteLogLineTo(path.string(), u"and the next", FixedTime);

  // Nothing from the held period appears, and the note carries the same fixed stamp as the lines.
  EXPECT_EQ(ReadBytes(path),
            Utf16Le(u"[01/31/24 08:00:00] 2 log lines were lost while another process held "
                    u"log.txt locked\r\n"
                    u"[01/31/24 08:00:00] written after release\r\n"
                    u"[01/31/24 08:00:00] and the next\r\n"));
  for (const int fd : {ready[0], ready[1], release[0], release[1]})
    close(fd);
}

// Two copies of the client writing at once: each waits for the other's line, none is lost.
TEST(LogTest, TwoProcessesWritingAtOnceLoseNoLine) {
  testing::TempDir dir;
  const std::string path = (dir / "log.txt").string();
  constexpr int kLinesEach = 3000;
  // The stamps do not matter here, only how many lines of each writer arrive.
  const auto writeLines = [&path](const std::u16string& who) {
    for (int i = 0; i < kLinesEach; ++i)
      WriteLogLineTo(path, who, CurrentLocalTime);
  };
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    // The child blocks until the parent writes the start byte, so both loops begin together.
    if (read(start[0], &go, 1) != 1)
      _exit(2);
    writeLines(u"child");
    _exit(0);
  }
  ASSERT_EQ(write(start[1], "x", 1), 1);
  writeLines(u"parent");
  close(start[0]);
  close(start[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  const std::string bytes = ReadBytes(path);
  const auto count = [&bytes](std::u16string_view text) {
    const std::string needle = Utf16Le(text);
    int found = 0;
    // Searching again from one byte past each match counts every occurrence.
    for (std::size_t at = bytes.find(needle); at != std::string::npos;
         at = bytes.find(needle, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count(u"] child\r\n"), kLinesEach);
  EXPECT_EQ(count(u"] parent\r\n"), kLinesEach);
  // No loss note means each writer waited for the other rather than dropping lines.
  EXPECT_EQ(count(u"lost"), 0);
}

// The log holds openvpn's whole output: only its owner may read it, whatever the umask.
TEST(LogTest, ANewFileIsForItsOwnerOnly) {
  testing::TempDir dir;
  const auto path = dir / "log.txt";
  // With umask 0 a file created with a wider mode would keep it, so the check sees the mode the
  // writer asks for.
  const mode_t previous = umask(0);
  WriteLogLineTo(path.string(), u"x", CurrentLocalTime);
  umask(previous);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// What may lie at the log's path instead of a file: the line is dropped at once, and nothing else
// is written, made or waited for.
TEST(LogTest, PathThatIsNotAFileLosesTheLine) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* log;  // in the test's folder
    std::function<void(const fs::path& log, const fs::path& other)> plant;
  };
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const Case cases[] = {
      {"no folder", "missing folder/log.txt", nothing},
      {"a folder", "log.txt",
       [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
      {"a link to another file", "log.txt",
       [](const fs::path& log, const fs::path& other) {
         WriteBytes(other, "kept");
         fs::create_symlink(other, log);
       }},
      {"a link to a missing file", "log.txt",
       [](const fs::path& log, const fs::path& other) { fs::create_symlink(other, log); }},
      {"a named pipe", "log.txt",
       [](const fs::path& log, const fs::path&) { ASSERT_EQ(mkfifo(log.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path log = dir / c.log;
    const fs::path other = dir / "other.txt";
    c.plant(log, other);
    // symlink_status does not follow links, so a link must still be a link afterwards.
    const auto typeBefore = fs::symlink_status(log).type();
    const bool otherBefore = fs::exists(other);

    std::atomic<bool> returned{false};
    std::thread writer([&] {
      WriteLogLineTo(log.string(), u"dropped", CurrentLocalTime);
      returned = true;
    });
    // Waits about 5 seconds at most; opening a named pipe for writing blocks until some reader
    // opens it.
    for (int waited = 0; waited < 5000 && !returned; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned) << "the line waited for a reader of the pipe";
    if (!returned) {
      // Opening a reader lets a blocked open complete so join returns; this branch runs only after
      // the failure is already recorded.
      const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer go
      writer.join();
      close(reader);
    } else {
      writer.join();
    }

    EXPECT_EQ(fs::symlink_status(log).type(), typeBefore);
    EXPECT_FALSE(fs::exists(dir / "missing folder"));
    // For the link to a missing file, the target must not have been created through the link.
    EXPECT_EQ(fs::exists(other), otherBefore);
    if (otherBefore) {
      EXPECT_EQ(ReadBytes(other), "kept");
    }
  }
}

// The window's close does not wait for engine threads; their last lines must not meet a
// destroyed lock.
TEST(LogTest, WorkerLineAfterDestroyLogLockIsWritten) {
  // WriteLog appends to log.txt beside the executable; the size before is noted so only this
  // test's bytes are checked.
  const auto path = std::filesystem::path(ExecutableFolder()) / "log.txt";
  const auto sizeBefore = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;

  CreateLogLock();
  WriteLog(u"------- Program started -------");
  std::atomic<bool> closed{false};
  std::thread worker([&closed] {
    // The worker spins until DestroyLogLock has returned, so its WriteLog always runs after the
    // lock is destroyed.
    while (!closed)
      std::this_thread::yield();
    WriteLog(u"late line from a worker");
  });
  WriteLog(u"------- Program closed ------- ");
  DestroyLogLock();
  closed = true;
  worker.join();

  const std::string appended = ReadBytes(path).substr(sizeBefore);
  const std::string lateLine = Utf16Le(u"] late line from a worker\r\n");
  ASSERT_GE(appended.size(), lateLine.size());
  // The last appended line must be the worker's late line, whole.
  EXPECT_EQ(appended.substr(appended.size() - lateLine.size()), lateLine);
}

}  // namespace
}  // namespace quelin
