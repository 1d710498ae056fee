#include "openvpn/output_reader.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "openvpn/credential_prompts.h"
#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "platform/process.h"

namespace quelin {

namespace {

constexpr std::size_t kMaxRead = kOutputLineSize - 1;

struct ReaderSlot {
  char pending[kOutputLineSize];  // read but not yet returned; a zero-terminated text
  int pendingFlag;                // 1: look at pending before reading again (it may be empty)
};

ReaderSlot slots[kMaxConnections];
std::once_flag firstCall;

// Reads at most room bytes onto the end of the slot's pending text. The text ends at its first
// zero byte, as every engine text does. 1 when something arrived, else the reader's result.
int ReadMore(int pipe, ReaderSlot& slot, std::size_t room) {
  const std::size_t length = std::strlen(slot.pending);
  const long count = ReadPipe(pipe, slot.pending + length, room);
  if (count > 0) {
    slot.pending[length + static_cast<std::size_t>(count)] = '\0';
    return 1;
  }
  // The read may have stored nothing; the pending text stays as it was.
  slot.pending[length] = '\0';
  if (count == 0 || errno == EPIPE)
    return 0;
  ShowEngineMessage(1235);
  return -1;
}

// Moves the pending text before lineEnd into line (a CR right before the LF removed) and keeps
// what follows the LF pending; the flag stays set only when something follows.
void TakeLine(ReaderSlot& slot, char* lineEnd, std::span<char, kOutputLineSize> line) {
  std::size_t length = static_cast<std::size_t>(lineEnd - slot.pending);
  if (length > 0 && slot.pending[length - 1] == '\r')
    --length;
  std::memcpy(line.data(), slot.pending, length);
  line[length] = '\0';
  const char* rest = lineEnd + 1;
  const std::size_t restLength = std::strlen(rest);
  std::memmove(slot.pending, rest, restLength + 1);
  slot.pendingFlag = restLength > 0 ? 1 : 0;
}

// The whole pending text becomes the line: a line too long for the buffer, cut here.
void TakeAll(ReaderSlot& slot, std::span<char, kOutputLineSize> line) {
  std::strcpy(line.data(), slot.pending);
  slot.pending[0] = '\0';
  slot.pendingFlag = 0;
}

}  // namespace

int ReadOutputLine(int pipe, int slot, std::span<char, kOutputLineSize> line) {
  std::call_once(firstCall, [] {
    for (ReaderSlot& each : slots)
      each.pendingFlag = 0;
  });
  if (slot < 0 || slot >= kMaxConnections) {
    ShowEngineMessage(1235);
    return -1;
  }
  ReaderSlot& current = slots[slot];

  if (!current.pendingFlag) {
    current.pending[0] = '\0';
    const int result = ReadMore(pipe, current, kMaxRead);
    if (result != 1)
      return result;
    if (char* lineEnd = std::strchr(current.pending, '\n')) {
      TakeLine(current, lineEnd, line);
      current.pendingFlag = 1;
      return 1;
    }
    if (std::strlen(current.pending) == kMaxRead) {
      TakeAll(current, line);
      return 1;
    }
    current.pendingFlag = 1;
  }

  for (;;) {
    AnswerPassphrasePrompt(current.pending, slot);
    AnswerUsernamePrompt(current.pending, slot);
    ClearPasswordPrompt(current.pending);
    if (char* lineEnd = std::strchr(current.pending, '\n')) {
      TakeLine(current, lineEnd, line);
      return 1;
    }
    const int result = ReadMore(pipe, current, kMaxRead - std::strlen(current.pending));
    if (result != 1)
      return result;
    if (char* lineEnd = std::strchr(current.pending, '\n')) {
      TakeLine(current, lineEnd, line);
      return 1;
    }
    if (std::strlen(current.pending) >= kMaxRead) {
      TakeAll(current, line);
      return 1;
    }
  }
}

}  // namespace quelin
