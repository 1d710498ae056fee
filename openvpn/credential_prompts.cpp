#include "openvpn/credential_prompts.h"

#include <string.h>
#include <cstring>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"

namespace quelin {

namespace {

constexpr char kPemPassPhrase[] = "Enter PEM pass phrase:";
constexpr char kPrivateKeyPassword[] = "Enter Private Key Password:";
constexpr char kAuthUsername[] = "Enter Auth Username:";
constexpr char kAuthPassword[] = "Enter Auth Password:";

// Compares exactly the prompt's length: text before the prompt, even one character, means it is
// not a question to answer.
template <std::size_t N>
bool StartsWith(const char* pending, const char (&prompt)[N]) {
  return std::strncmp(pending, prompt, N - 1) == 0;
}

void Answer(int connection, const char* data, std::size_t size, int failureMessage) {
  if (!WritePipe(engineOptions.connections[connection].inputWriter, data, size))
    ShowEngineMessage(failureMessage);
}

// One answer line from a credential field: its bytes and LF, or LF alone when it is empty.
void AnswerWithCredential(int connection, const char (&field)[50], int failureMessage) {
  // The copy holds the field's 49 bytes at most plus the LF; it is wiped whatever happens.
  char answer[sizeof field];
  explicit_bzero(answer, sizeof answer);
  const std::size_t length = strnlen(field, sizeof field - 1);
  std::memcpy(answer, field, length);
  answer[length] = '\n';
  Answer(connection, answer, length + 1, length > 0 ? failureMessage : 1521);
  explicit_bzero(answer, sizeof answer);
}

}  // namespace

void AnswerPassphrasePrompt(char* pending, int connection) {
  if (StartsWith(pending, kPemPassPhrase)) {
    Answer(connection, "\r\n", 2, 1521);
    pending[0] = '\0';
  }
  if (StartsWith(pending, kPrivateKeyPassword)) {
    Answer(connection, "\n", 1, 1521);
    pending[0] = '\0';
  }
}

void AnswerUsernamePrompt(char* pending, int connection) {
  if (!StartsWith(pending, kAuthUsername))
    return;
  const EngineConnection& record = engineOptions.connections[connection];
  AnswerWithCredential(connection, record.userName, 1522);
  AnswerWithCredential(connection, record.password, 1523);
  pending[0] = '\0';
}

void ClearPasswordPrompt(char* pending) {
  if (StartsWith(pending, kAuthPassword))
    pending[0] = '\0';
}

}  // namespace quelin
