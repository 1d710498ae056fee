#include "openvpn/output_reader.h"

#include <cerrno>
#include <cstring>

#include "openvpn/credential_prompts.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"

namespace quelin {

namespace {

constexpr std::size_t kMaxRead = kOutputLineSize - 1;

struct ReaderSlot {
  // Read but not yet returned: length bytes, whatever they hold (a NUL too), and a zero after
  // them for the prompt checks.
  char pending[kOutputLineSize];
  std::size_t length;
  int pendingFlag;  // 1: look at pending before reading again (it may be empty)
};

ReaderSlot slots[kMaxConnections];

void Forget(ReaderSlot& slot) {
  slot.pending[0] = '\0';
  slot.length = 0;
  slot.pendingFlag = 0;
}

// Reads at most room bytes onto the end of the slot's pending text. 1 when something arrived,
// else the reader's result.
int ReadMore(ChildOutputPipe& output, ReaderSlot& slot, std::size_t room) {
  const long count = output.Read(slot.pending + slot.length, room);
  if (count > 0)
    slot.length += static_cast<std::size_t>(count);
  slot.pending[slot.length] = '\0';
  if (count > 0)
    return 1;
  if (count == 0 || errno == EPIPE)
    return 0;
  ShowEngineMessage(1235);
  return -1;
}

char* FindLineEnd(ReaderSlot& slot) {
  return static_cast<char*>(std::memchr(slot.pending, '\n', slot.length));
}

void PlaceLine(const char* text, std::size_t length, std::span<char, kOutputLineSize> line,
               std::size_t* lineLength) {
  std::memcpy(line.data(), text, length);
  line[length] = '\0';
  if (lineLength)
    *lineLength = length;
}

// Moves the pending text before lineEnd into line (a CR right before the LF removed) and keeps
// what follows the LF pending; the flag stays set only when something follows.
void TakeLine(ReaderSlot& slot, const char* lineEnd, std::span<char, kOutputLineSize> line,
              std::size_t* lineLength) {
  std::size_t length = static_cast<std::size_t>(lineEnd - slot.pending);
  const std::size_t rest = slot.length - length - 1;
  if (length > 0 && slot.pending[length - 1] == '\r')
    --length;
  PlaceLine(slot.pending, length, line, lineLength);
  std::memmove(slot.pending, lineEnd + 1, rest);
  slot.length = rest;
  slot.pending[rest] = '\0';
  slot.pendingFlag = rest > 0 ? 1 : 0;
}

// The whole pending text becomes the line: a line too long for the buffer, cut here, or the
// unfinished last line of the output.
void TakeAll(ReaderSlot& slot, std::span<char, kOutputLineSize> line, std::size_t* lineLength) {
  PlaceLine(slot.pending, slot.length, line, lineLength);
  Forget(slot);
}

// The output has ended (0) or failed (-1): an unfinished line is still the run's last line, and
// nothing is kept for the next run of the slot.
int EndOfOutput(ReaderSlot& slot, int result, std::span<char, kOutputLineSize> line,
                std::size_t* lineLength) {
  if (result == 0 && slot.length > 0) {
    TakeAll(slot, line, lineLength);
    return 1;
  }
  Forget(slot);
  return result;
}

// The prompt checks see the text up to its first zero, as a question is plain text. A check
// that answers empties the text.
void RunPromptChecks(ReaderSlot& slot, int index) {
  const bool hadText = slot.pending[0] != '\0';
  AnswerPassphrasePrompt(slot.pending, index);
  AnswerUsernamePrompt(slot.pending, index);
  ClearPasswordPrompt(slot.pending);
  if (hadText && slot.pending[0] == '\0')
    slot.length = 0;
}

}  // namespace

void ForgetPendingOutput(int slot) {
  if (slot >= 0 && slot < kMaxConnections)
    Forget(slots[slot]);
}

int ReadOutputLine(ChildOutputPipe& output, int slot, std::span<char, kOutputLineSize> line,
                   std::size_t* lineLength) {
  if (slot < 0 || slot >= kMaxConnections) {
    ShowEngineMessage(1235);
    return -1;
  }
  ReaderSlot& current = slots[slot];

  if (!current.pendingFlag) {
    Forget(current);
    const int result = ReadMore(output, current, kMaxRead);
    if (result != 1)
      return EndOfOutput(current, result, line, lineLength);
    if (const char* lineEnd = FindLineEnd(current)) {
      TakeLine(current, lineEnd, line, lineLength);
      current.pendingFlag = 1;
      return 1;
    }
    if (current.length == kMaxRead) {
      TakeAll(current, line, lineLength);
      return 1;
    }
    current.pendingFlag = 1;
  }

  for (;;) {
    RunPromptChecks(current, slot);
    if (const char* lineEnd = FindLineEnd(current)) {
      TakeLine(current, lineEnd, line, lineLength);
      return 1;
    }
    const int result = ReadMore(output, current, kMaxRead - current.length);
    if (result != 1)
      return EndOfOutput(current, result, line, lineLength);
    if (const char* lineEnd = FindLineEnd(current)) {
      TakeLine(current, lineEnd, line, lineLength);
      return 1;
    }
    if (current.length >= kMaxRead) {
      TakeAll(current, line, lineLength);
      return 1;
    }
  }
}

}  // namespace quelin
