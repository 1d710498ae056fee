// openvpn's output: the input goes through a pipe to the line reader of connection 0 (with its
// console prompts), and each line through the output monitor's handlers as the monitor passes it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "openvpn/engine_messages.h"
#include "openvpn/engine_options.h"
#include "openvpn/output_monitor.h"
#include "openvpn/output_reader.h"

namespace {

constexpr int kConnection = 0;
// What a pipe holds without a reader; the input is written whole before reading starts.
constexpr std::size_t kMaxInput = 60000;

class SilentDialogs : public quelin::IDialogs {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string&) override {}
  int ShowBox(const std::string&, const std::string&, unsigned) override { return quelin::kIdOk; }
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
};

bool SetUp() {
  static SilentDialogs dialogs;
  quelin::SetEngineDialogs(&dialogs);
  quelin::ResetEngineOptions();
  quelin::CopyToField(quelin::engineOptions.connectedText, "Initialization Sequence Completed");
  quelin::engineOptions.passphraseAttempts = 3;
  quelin::EngineConnection& record = quelin::engineOptions.connections[kConnection];
  quelin::CopyToField(record.userName, "fuzz-user");
  quelin::CopyToField(record.password, "fuzz-password");
  // The prompts' answers go nowhere.
  record.inputWriter = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return record.inputWriter >= 0;
}

// The monitor's dispatch: a line that changes the state also reaches the next state's handler.
void HandleLine(std::string_view line) {
  const quelin::EngineConnection& record = quelin::engineOptions.connections[kConnection];
  if (record.state == quelin::Connecting)
    quelin::OnConnectingLine(kConnection, line);
  if (record.state == quelin::Connected)
    quelin::OnConnectedLine(kConnection, line);
  if (record.state == quelin::Reconnecting)
    quelin::OnReconnectingLine(kConnection, line);
}

// Writes bytes into a fresh pipe, closes it, and reads it to its end.
void ReadThrough(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    std::abort();
  if (size > 0 && write(ends[1], data, size) != static_cast<ssize_t>(size))
    std::abort();
  close(ends[1]);
  char line[quelin::kOutputLineSize];
  std::size_t length = 0;
  quelin::ChildOutputPipe output(ends[0]);
  while (quelin::ReadOutputLine(output, kConnection, line, &length) == 1) {
    if (length >= sizeof line || line[length] != '\0' || std::memchr(line, '\n', length) != nullptr)
      std::abort();
    HandleLine(std::string_view(line, length));
  }
  close(ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUp();
  if (!ready)
    std::abort();
  quelin::EngineConnection& record = quelin::engineOptions.connections[kConnection];
  record.state = quelin::Connecting;
  record.authFailed = 0;
  record.authFailures = 0;
  record.restartPending = 0;

  ReadThrough(data, std::min(size, kMaxInput));
  // The slot keeps an unended last line for the next run; a line end brings it out, so the next
  // input starts from an empty slot.
  const std::uint8_t lineEnd = '\n';
  ReadThrough(&lineEnd, 1);
  return 0;
}
