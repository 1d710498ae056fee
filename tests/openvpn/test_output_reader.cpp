/*
 * Checks how ReadOutputLine turns a child's output pipe into NUL-terminated lines for one
 * connection slot. It covers line ends, lines longer than the buffer, embedded NULs, an unfinished
 * last line, answers to held credential prompts and bad arguments. Each case writes into a real
 * Pipe and drains it through ReadLines. ReadLines keeps reading while the reader returns 1 and
 * keeps the final 0 or -1 as the result. The fixture routes engine dialogs to a recorder, so each
 * message box the reader raises can be counted and compared.
 */
#include "openvpn/output_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "tests/support/recording_dialogs.h"

namespace quelin {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a close-on-exec pipe and closes them when it goes out of scope.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    ClosePipe(read);
    ClosePipe(write);
  }
};

class OutputReaderTest : public ::testing::Test {
 protected:
  // Engine options are reset so credentials set in one test don't reach another. Dialogs are
  // detached in TearDown so nothing writes into the recorder after it is destroyed.
  void SetUp() override {
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
  }
  void TearDown() override { SetEngineDialogs(nullptr); }

  // Every line the reader gives for slot until it returns something other than 1.
  static std::vector<std::string> ReadLines(int fd, int slot, int& result) {
    std::vector<std::string> lines;
    char line[kOutputLineSize];
    std::size_t length = 0;
    ChildOutputPipe output(fd);
    while ((result = ReadOutputLine(output, slot, line, &length)) == 1) {
      // Lines may hold NUL bytes, so they are copied by length; the terminator is checked only at
      // that length.
      EXPECT_EQ(line[length], '\0');
      lines.emplace_back(line, length);
    }
    return lines;
  }

  testing::RecordingDialogs dialogs;
};

TEST_F(OutputReaderTest, CutsOutputIntoLines) {
  // All output is in the pipe before the first call. A writer left open has a non-blocking read
  // end, so a read that was not needed fails at once (-1) instead of waiting.
  struct Case {
    const char* name;
    std::string output;
    bool writerClosed;
    std::vector<std::string> lines;
    int result;
  } cases[] = {
      {"CR LF and LF end lines alike; a CR elsewhere stays",
       "one\r\ntwo\nth\rree\r\n\r\n",
       true,
       {"one", "two", "th\rree", ""},
       0},
      {"several lines of one chunk come without another read",
       "a\nb\nc\n",
       false,
       {"a", "b", "c"},
       -1},
      {"a 3000-character line arrives in pieces of 1023",
       std::string(3000, 'x') + "\n",
       true,
       {std::string(1023, 'x'), std::string(1023, 'x'), std::string(954, 'x')},
       0},
      {"a line of exactly 1023 characters is followed by an empty one",
       std::string(1023, 'y') + "\nz\n",
       true,
       {std::string(1023, 'y'), "", "z"},
       0},
      {"a closed pipe without output", "", true, {}, 0},
      {"a NUL is a byte of its line and hides nothing after it",
       std::string("up\0script\nInitialization Sequence Completed\n", 43),
       true,
       {std::string("up\0script", 9), "Initialization Sequence Completed"},
       0},
      {"the unfinished last line ends with the output",
       "done\nAUTH: Received control message: AUTH_FAI",
       true,
       {"done", "AUTH: Received control message: AUTH_FAI"},
       0},
  };
  // Each case gets its own slot, from 10 upward, so anything held for one slot can't show up in
  // the next case.
  int slot = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_TRUE(WritePipe(pipe.write, c.output.data(), c.output.size()));
    if (c.writerClosed)
      ClosePipe(pipe.write);
    else
      ASSERT_EQ(fcntl(pipe.read, F_SETFL, O_NONBLOCK), 0);
    // Only boxes raised by this case are compared. The slice of Texts uses the same count, relying
    // on one text per box.
    const std::size_t boxesBefore = dialogs.Boxes().size();

    int result = 1;
    // For 3000 'x' the 1024-byte buffer yields 1023 + 1023 + 954 = 3000 characters. A line of
    // exactly 1023 fills the buffer, so its '\n' then ends an empty line.
    EXPECT_EQ(ReadLines(pipe.read, slot++, result), c.lines);
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> texts = dialogs.Texts();
    const std::vector<std::string> newBoxes(texts.begin() + boxesBefore, texts.end());
    // -1 comes only from the case whose writer stays open, and it must come with exactly one
    // message 1235.
    if (c.result == -1)
      EXPECT_EQ(newBoxes, std::vector<std::string>{FormatEngineMessage(1235)});
    else
      EXPECT_TRUE(newBoxes.empty());
  }
}

TEST_F(OutputReaderTest, NothingOfOneRunReachesTheNextRunOfItsSlot) {
  // A run that died in the middle of a line, and the next run of the same slot: "LED" must not
  // complete the first run's "AUTH_FAI" into a failure that never happened.
  constexpr int kSlot = 20;
  {
    Pipe first;
    // 14 bytes: "first\n" (6) plus the unfinished "AUTH_FAI" (8), which comes out as the last line
    // at end of output.
    ASSERT_TRUE(WritePipe(first.write, "first\nAUTH_FAI", 14));
    ClosePipe(first.write);
    int result = 1;
    EXPECT_EQ(ReadLines(first.read, kSlot, result),
              (std::vector<std::string>{"first", "AUTH_FAI"}));
    EXPECT_EQ(result, 0);
  }
  Pipe second;
  ASSERT_TRUE(WritePipe(second.write, "LED\nthird\n", 10));
  ClosePipe(second.write);
  int result = 1;
  EXPECT_EQ(ReadLines(second.read, kSlot, result), (std::vector<std::string>{"LED", "third"}));
  EXPECT_EQ(result, 0);
}

TEST_F(OutputReaderTest, HeldPromptsAreAnsweredAndNeverBecomeLines) {
  // Plays openvpn: a question without a line end, then waiting for the answer on its input.
  constexpr int kSlot = 30;
  Pipe output;
  Pipe input;
  // The reader answers prompts for slot 30 from these credentials by writing to inputWriter.
  EngineConnection& connection = engineOptions.connections[kSlot];
  CopyToField(connection.userName, "alice");
  CopyToField(connection.password, "s3cret");
  connection.inputWriter = input.write;

  std::string answers;
  std::thread openvpn([&] {
    // Each question is written only once the reader has taken the text before it.
    auto waitUntilTaken = [&] {
      int queued = 1;
      // Polls FIONREAD up to 5000 times, 1 ms apart, until the reader has drained the pipe. This
      // keeps the next write from joining the prompt in one read.
      for (int tries = 0; tries < 5000 && queued > 0; ++tries) {
        ioctl(output.read, FIONREAD, &queued);
        if (queued > 0)
          std::this_thread::sleep_for(1ms);
      }
    };
    // 27 bytes: "Before\n" (7) plus the 20-byte prompt with no line end.
    WritePipe(output.write, "Before\nEnter Auth Username:", 27);
    char buffer[64];
    // 13 bytes is "alice\n" (6) plus "s3cret\n" (7); the loop stops early if the input pipe closes
    // or fails.
    while (answers.size() < 13) {
      const long count = ReadPipe(input.read, buffer, sizeof buffer);
      if (count <= 0)
        break;
      answers.append(buffer, static_cast<std::size_t>(count));
    }
    WritePipe(output.write, "Enter Auth Password:", 20);
    waitUntilTaken();
    WritePipe(output.write, "Initialization Sequence Completed\n", 34);
    ClosePipe(output.write);
  });

  int result = 1;
  const std::vector<std::string> lines = ReadLines(output.read, kSlot, result);
  // Joined before checking, so answers is complete and no longer written by the thread.
  openvpn.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"Before", "Initialization Sequence Completed"}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answers, "alice\ns3cret\n");
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(OutputReaderTest, ABadSlotOrDescriptorIsAReadFailure) {
  char line[kOutputLineSize];
  ChildOutputPipe bad(-1);
  ChildOutputPipe standardInput(0);
  // An invalid descriptor with slot 40, and a valid descriptor with slot kMaxConnections, each
  // fail with -1 and one message 1235.
  EXPECT_EQ(ReadOutputLine(bad, 40, line), -1);
  EXPECT_EQ(ReadOutputLine(standardInput, kMaxConnections, line), -1);
  EXPECT_EQ(dialogs.Texts(), std::vector<std::string>(2, FormatEngineMessage(1235)));
}

}  // namespace
}  // namespace quelin
