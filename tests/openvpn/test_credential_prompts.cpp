/*
 * Tests that the prompt checks answer a connection's stored credentials on openvpn's input only
 * when a prompt starts the pending text, then clear that text, and that failed writes are reported
 * as numbered messages. SetUp makes a pipe whose write end becomes the connection's inputWriter,
 * and Answers drains the other end to see what was written. RunChecks calls the three checks in
 * the line reader's order on one buffer.
 */
#include "openvpn/credential_prompts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"
#include "tests/support/recording_dialogs.h"

namespace quelin {
namespace {

constexpr int kConnection = 0;

class CredentialPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineOptions();
    SetEngineDialogs(&dialogs);
    int ends[2];
    // Non-blocking so Answers stops at an empty pipe instead of waiting; close-on-exec keeps both
    // ends out of child processes.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    openvpnInput = ends[0];
    engineOptions.connections[kConnection].inputWriter = ends[1];
  }
  void TearDown() override {
    SetEngineDialogs(nullptr);
    ClosePipe(openvpnInput);
    ClosePipe(engineOptions.connections[kConnection].inputWriter);
  }

  // The checks as the line reader runs them.
  static void RunChecks(char* pending) {
    AnswerPassphrasePrompt(pending, kConnection);
    AnswerUsernamePrompt(pending, kConnection);
    ClearPasswordPrompt(pending);
  }

  // Everything written to openvpn's input so far.
  std::string Answers() {
    std::string answers;
    char buffer[256];
    long count;
    // The loop ends at the first count that is not positive, which is what an empty non-blocking
    // pipe gives.
    while ((count = ReadPipe(openvpnInput, buffer, sizeof buffer)) > 0)
      answers.append(buffer, static_cast<std::size_t>(count));
    return answers;
  }

  testing::RecordingDialogs dialogs;
  int openvpnInput = -1;
};

TEST_F(CredentialPromptsTest, AnswersOnlyQuestionsAtTheStartOfThePendingText) {
  // The username prompt writes the name and then the password, each with a newline even when
  // empty, and the password prompt alone writes nothing. The PEM pass phrase prompt gets a bare
  // carriage return and newline, and the private key prompt a bare newline, never the stored
  // password. A leading space, a prefix or a cut-off prompt leaves the text untouched.
  struct Case {
    const char* pending;
    std::string userName;
    std::string password;
    std::string answers;
    std::string pendingAfter;
  } cases[] = {
      {"Enter Auth Username:", "alice", "s3cret", "alice\ns3cret\n", ""},
      {"Enter Auth Username:and the rest", "alice", "s3cret", "alice\ns3cret\n", ""},
      {"Enter Auth Username:", "", "s3cret", "\ns3cret\n", ""},
      {"Enter Auth Username:", "", "", "\n\n", ""},
      {"Enter Auth Username:", std::string(49, 'n'), "p", std::string(49, 'n') + "\np\n", ""},
      {"Enter Auth Password:", "alice", "s3cret", "", ""},
      {"Enter PEM pass phrase:", "alice", "s3cret", "\r\n", ""},
      {"Enter Private Key Password:", "alice", "s3cret", "\n", ""},
      {" Enter Auth Username:", "alice", "s3cret", "", " Enter Auth Username:"},
      {"xEnter PEM pass phrase:", "alice", "s3cret", "", "xEnter PEM pass phrase:"},
      {"Enter Auth Usernam", "alice", "s3cret", "", "Enter Auth Usernam"},
      {"", "alice", "s3cret", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    EngineConnection& connection = engineOptions.connections[kConnection];
    CopyToField(connection.userName, c.userName);
    CopyToField(connection.password, c.password);
    char pending[1024];
    CopyToField(pending, c.pending);
    RunChecks(pending);
    EXPECT_EQ(Answers(), c.answers);
    // A matched prompt clears the whole pending text, including anything after the prompt.
    EXPECT_EQ(std::string(pending), c.pendingAfter);
  }
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(CredentialPromptsTest, AFailedWriteIsShownAndThePromptStillCleared) {
  // openvpn has gone: every answer fails with a broken pipe, and the client lives on.
  ClosePipe(openvpnInput);
  // Expected message numbers in order: the username prompt gives 1522, or 1521 with an empty name,
  // and then 1523; each key prompt gives 1521 alone.
  struct Case {
    const char* pending;
    const char* userName;
    std::vector<int> messages;
  } cases[] = {
      {"Enter Auth Username:", "alice", {1522, 1523}},
      {"Enter Auth Username:", "", {1521, 1523}},
      {"Enter PEM pass phrase:", "alice", {1521}},
      {"Enter Private Key Password:", "alice", {1521}},
  };
  CopyToField(engineOptions.connections[kConnection].password, "s3cret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    CopyToField(engineOptions.connections[kConnection].userName, c.userName);
    // The broken pipe lasts across cases and boxes accumulate, so only this case's new messages
    // are compared.
    const std::size_t boxesBefore = dialogs.Boxes().size();
    char pending[1024];
    CopyToField(pending, c.pending);
    RunChecks(pending);
    EXPECT_EQ(pending[0], '\0');
    std::vector<std::string> expected;
    for (int number : c.messages)
      expected.push_back(FormatEngineMessage(number));
    const std::vector<std::string> texts = dialogs.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + boxesBefore, texts.end()), expected);
  }
}

}  // namespace
}  // namespace quelin
