// The test binary is also its own child: started with "--child <mode>" it plays one part (list
// its descriptors, echo, exit with a code, sleep...) instead of running the tests.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;

// Plays one child part chosen by mode. The return value becomes the child's exit code, and 99
// means an unknown mode.
int RunChildMode(const std::string& mode, const char* argument) {
  if (mode == "fds") {
    // Every open descriptor except the one that lists them.
    DIR* folder = opendir("/proc/self/fd");
    std::string open;
    while (dirent* entry = readdir(folder)) {
      // This skips "." and "..", plus the directory stream's own descriptor, which is open only
      // while listing. A child with only the standard streams prints "0 1 2 ".
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(folder))
        continue;
      open += std::string(entry->d_name) + " ";
    }
    closedir(folder);
    std::printf("%s\n", open.c_str());
    return 0;
  }
  if (mode == "both") {
    std::fputs("out\n", stdout);
    // stdout is flushed before writing to stderr. Because both streams share one pipe, this fixes
    // the order as "out" then "err".
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return 0;
  }
  if (mode == "echo") {
    char buffer[4096];
    ssize_t count;
    while ((count = read(0, buffer, sizeof buffer)) > 0)
      if (write(1, buffer, static_cast<std::size_t>(count)) != count)
        return 2;
    return 0;
  }
  if (mode == "exit")
    return std::atoi(argument);
  if (mode == "pwd") {
    std::printf("%s\n", std::filesystem::current_path().c_str());
    return 0;
  }
  if (mode == "nice") {
    std::printf("%d\n", getpriority(PRIO_PROCESS, 0));
    return 0;
  }
  if (mode == "sleep") {
    // pause() returns only when a signal is handled, so only a signal such as SIGKILL or SIGTERM
    // ends this child.
    for (;;)
      pause();
  }
  if (mode == "client") {
    // Plays the client: starts a sleeping child from a thread that ends at once, as the engine's
    // runs are started, tells its pid and waits to be killed.
    ProcessSpec spec;
    spec.program = std::filesystem::read_symlink("/proc/self/exe");
    spec.arguments = {"test_process", "--child", "sleep"};
    spec.pipes = false;
    // The child is tied to the client only for the argument "ends". "stays" or any other word
    // leaves it free.
    spec.endWithClient = std::strcmp(argument, "ends") == 0;
    std::unique_ptr<Process> child;
    std::string error;
    // The thread is joined at once, so the thread that started the child has already ended before
    // the child's pid is reported.
    std::thread([&] { child = Process::Start(spec, error); }).join();
    if (!child)
      return 3;
    std::printf("%d\n", child->Id());
    // stdout is a pipe here and so not line-buffered. Without the flush, the parent would wait for
    // the pid line forever.
    std::fflush(stdout);
    for (;;)
      pause();
  }
  return 99;
}

std::string Self() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

ProcessSpec ChildSpec(std::initializer_list<std::string> mode) {
  ProcessSpec spec;
  spec.program = Self();
  // The first argument is the child's argv[0]. main expects "--child" next, followed by the mode
  // words.
  spec.arguments = {"test_process", "--child"};
  spec.arguments.insert(spec.arguments.end(), mode);
  return spec;
}

// A failed start is recorded together with the error text, and null is returned. Callers then stop
// with ASSERT_TRUE.
std::unique_ptr<Process> StartOrFail(const ProcessSpec& spec) {
  std::string error;
  auto process = Process::Start(spec, error);
  EXPECT_TRUE(process) << error;
  return process;
}

std::string ReadAll(Process& process) {
  std::string text;
  char buffer[256];
  long count;
  while ((count = process.Read(buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(count));
  // The loop ends at 0 (end of data) or a negative value. Expecting 0 turns a read error into a
  // failure that shows errno's text.
  EXPECT_EQ(count, 0) << std::strerror(errno);
  return text;
}

TEST(ProcessStart, FailuresAreErrorsNamingTheCause) {
  testing::TempDir dir;
  const std::string notExecutable = dir / "plain.txt";
  std::ofstream(notExecutable) << "text";
  const std::string missingFolder = dir / "gone";

  struct Case {
    std::string program;
    std::string folder;
    std::vector<std::string> expectedParts;
  } cases[] = {
      {dir / "missing", "", {dir / "missing", std::strerror(ENOENT)}},
      {notExecutable, "", {notExecutable, std::strerror(EACCES)}},
      {Self(), missingFolder, {"working folder " + missingFolder, std::strerror(ENOENT)}},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.workingFolder = c.folder;
    std::string error;
    EXPECT_EQ(Process::Start(spec, error), nullptr) << c.program;
    for (const std::string& part : c.expectedParts)
      EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

TEST(ProcessStart, ChildGetsOnlyTheThreeStandardStreams) {
  // A descriptor the client opened without close-on-exec, and the ends of another child, must
  // not leak into the next child.
  const int careless = open("/dev/null", O_RDONLY);
  // A descriptor of 3 or more makes sure the careless descriptor is not one of the standard
  // streams.
  ASSERT_GE(careless, 3);
  // The sibling is started with pipes, so its parent-side ends are open while the next child
  // starts.
  auto sibling = StartOrFail(ChildSpec({"sleep"}));
  ASSERT_TRUE(sibling);

  auto process = StartOrFail(ChildSpec({"fds"}));
  ASSERT_TRUE(process);
  // Neither the careless descriptor nor the sibling's pipe ends appear in the child's list.
  EXPECT_EQ(ReadAll(*process), "0 1 2 \n");
  EXPECT_TRUE(process->WaitForExit(10s));
  // The parent's own pipe ends carry close-on-exec, which keeps them out of later children.
  for (int end : {process->OutputReader(), sibling->InputWriter()})
    EXPECT_TRUE(fcntl(end, F_GETFD) & FD_CLOEXEC);

  close(careless);
  // The sibling only pauses, so it has to be killed and reaped here.
  sibling->Signal(SIGKILL);
  EXPECT_TRUE(sibling->WaitForExit(10s));
}

TEST(ProcessStart, OutputAndErrorShareOnePipe) {
  auto process = StartOrFail(ChildSpec({"both"}));
  ASSERT_TRUE(process);
  // Both streams arrive in the one output pipe, in the order the child flushed them.
  EXPECT_EQ(ReadAll(*process), "out\nerr\n");
}

TEST(ProcessStart, RunsInTheWorkingFolderWithTheNiceValue) {
  testing::TempDir dir;
  ProcessSpec spec = ChildSpec({"pwd"});
  spec.workingFolder = dir.path();
  auto inFolder = StartOrFail(spec);
  ASSERT_TRUE(inFolder);
  EXPECT_EQ(ReadAll(*inFolder), dir.path().string() + "\n");

  spec = ChildSpec({"nice"});
  // The value is set relative to the current priority and only raised. Raising a nice value needs
  // no privilege; lowering one would.
  spec.niceValue = getpriority(PRIO_PROCESS, 0) + 3;
  auto niced = StartOrFail(spec);
  ASSERT_TRUE(niced);
  EXPECT_EQ(ReadAll(*niced), std::to_string(*spec.niceValue) + "\n");
}

TEST(ProcessPipes, InputIsEchoedAndEndOfDataReadsZero) {
  auto process = StartOrFail(ChildSpec({"echo"}));
  ASSERT_TRUE(process);
  // More than a pipe holds, so the write must go on after partial writes.
  const std::string data(200000, 'x');
  std::string echoed;
  // Reading runs concurrently with writing. Otherwise the child would block on a full output pipe
  // while the parent blocked on a full input pipe.
  std::thread reader([&] { echoed = ReadAll(*process); });
  EXPECT_TRUE(process->Write(data.data(), data.size()));
  // Closing the input gives the echo child end-of-data. It then exits, and ReadAll sees its output
  // end.
  process->CloseInputWriter();
  reader.join();
  EXPECT_EQ(echoed, data);
  EXPECT_TRUE(process->WaitForExit(10s));
  EXPECT_EQ(process->ExitCode(), 0);
}

TEST(ProcessPipes, WriteToAnEndedChildIsEpipeNotSigpipe) {
  // SIGPIPE must have the default action; otherwise the test would not show that Write avoids it.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  auto process = StartOrFail(ChildSpec({"exit", "0"}));
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->WaitForExit(10s));
  errno = 0;
  // The child has already exited and been reaped, so the write meets a pipe with no reader.
  EXPECT_FALSE(process->Write("answer\n", 7));
  EXPECT_EQ(errno, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  // With the default action, a delivered SIGPIPE would have ended the test binary. The pending
  // check also catches a SIGPIPE that was blocked rather than delivered.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ProcessPipes, StartedWithoutPipesHasNoEnds) {
  ProcessSpec spec = ChildSpec({"both"});
  spec.pipes = false;
  auto process = StartOrFail(spec);
  ASSERT_TRUE(process);
  // Without pipes, both parent-side ends report -1.
  EXPECT_EQ(process->OutputReader(), -1);
  EXPECT_EQ(process->InputWriter(), -1);
  EXPECT_TRUE(process->WaitForExit(10s));
  EXPECT_EQ(process->ExitCode(), 0);
}

TEST(ProcessExit, CodesAsTheShellReportsThem) {
  struct Case {
    std::vector<std::string> mode;
    int signal;  // sent once started; 0 for none
    int expected;
  } cases[] = {
      {{"exit", "0"}, 0, 0},
      {{"exit", "3"}, 0, 3},
      {{"exit", "255"}, 0, 255},
      {{"sleep"}, SIGKILL, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = ChildSpec({});
    spec.arguments.insert(spec.arguments.end(), c.mode.begin(), c.mode.end());
    auto process = StartOrFail(spec);
    ASSERT_TRUE(process);
    if (c.signal) {
      EXPECT_TRUE(process->Signal(c.signal));
    }
    EXPECT_TRUE(process->WaitForExit(10s));
    EXPECT_EQ(process->ExitCode(), c.expected) << c.mode[0];
  }
}

TEST(ProcessExit, WaitTimesOutWhileRunningAndSignalsStopAfterReaping) {
  auto process = StartOrFail(ChildSpec({"sleep"}));
  ASSERT_TRUE(process);
  // A short wait on a child that only pauses must time out and leave its state unknown.
  EXPECT_FALSE(process->WaitForExit(50ms));
  EXPECT_FALSE(process->HasEnded());
  EXPECT_EQ(process->ExitCode(), std::nullopt);

  EXPECT_TRUE(process->Signal(SIGTERM));
  EXPECT_TRUE(process->WaitForExit(10s));
  EXPECT_EQ(process->ExitCode(), 128 + SIGTERM);
  // Once the child is reaped, its pid is no longer signalled, and the failure leaves errno at
  // ESRCH.
  EXPECT_FALSE(process->Signal(SIGTERM));
  EXPECT_EQ(errno, ESRCH);
}

// Running, as opposed to ended (gone, or a zombie nobody has reaped yet).
bool Running(pid_t pid) {
  // The fields of /proc/<pid>/stat follow the command name in parentheses. A missing file means
  // the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return false;
  // The last ')' is used because the command name itself may hold ')' or blanks. The state letter
  // comes after one blank, and Z (zombie) or X (dead) count as ended.
  const std::size_t nameEnd = text.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] != 'Z' &&
         text[nameEnd + 2] != 'X';
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every 10 ms. It returns true as soon as the pid stops running, and false once the bound
  // passes.
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The client is killed with SIGKILL, so nothing in the client can end its child. Any ending must
// come from how the child was started.
TEST(ProcessEnd, AChildMadeToEndWithTheClientEndsWhenTheClientIsKilled) {
  struct Case {
    const char* mode;
    bool endsWithClient;
  } cases[] = {{"ends", true}, {"stays", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto client = StartOrFail(ChildSpec({"client", c.mode}));
    ASSERT_TRUE(client);
    std::string line;
    char byte;
    // Reads the pid line one byte at a time, stopping at the newline or at the end of the client's
    // output.
    while (client->Read(&byte, 1) == 1 && byte != '\n')
      line += byte;
    const pid_t child = static_cast<pid_t>(std::atol(line.c_str()));
    // A pid of 0 or less means the line was missing or not a number, for example when the client
    // exited with code 3.
    ASSERT_GT(child, 0) << line;

    // The thread that started it has ended; the child runs on.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Running(child));

    ASSERT_TRUE(client->Signal(SIGKILL));
    ASSERT_TRUE(client->WaitForExit(10s));
    if (c.endsWithClient) {
      EXPECT_TRUE(EndsWithin(child, 10s));
    } else {
      // A free child must still run 300 ms after the client is gone. It is then killed so it does
      // not outlive the test.
      EXPECT_FALSE(EndsWithin(child, 300ms));
      kill(child, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace quelin

int main(int argc, char** argv) {
  // Child mode is handled before Google Test starts, so a child never runs the tests. A missing
  // argv[3] is passed as "".
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
    return quelin::RunChildMode(argv[2], argc >= 4 ? argv[3] : "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
