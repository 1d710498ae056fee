// Megabytes per second of openvpn-like output cut into lines: ReadOutputLine against a plain
// read-and-split loop, both over the same pipe in one run. The writer sends the text in 4 KiB
// writes, as a program's buffered standard output does.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "openvpn/engine_options.h"
#include "openvpn/output_reader.h"
#include "platform/process.h"

namespace {

constexpr std::size_t kWriteSize = 4096;
constexpr char kEndMarker[] = "END OF FIRST PASS\n";

std::string MakeOutput(std::size_t bytes) {
  const char* samples[] = {
      "2026-12-13 01:00:00 TCP/UDP: Preserving recently used remote address: "
      "[AF_INET]10.0.0.1:1194",
      "2026-12-13 01:00:00 UDP link local: (not bound)",
      "2026-12-13 01:00:01 VERIFY OK: depth=0, CN=server",
      "2026-12-13 01:00:01 Data Channel: cipher 'AES-256-GCM', peer-id: 0",
      "2026-12-13 01:00:02 Initialization Sequence Completed",
  };
  std::string output;
  for (std::size_t i = 0; output.size() < bytes; ++i) {
    output += samples[i % 5];
    output += (i % 2) ? "\n" : "\r\n";
  }
  return output;
}

void WriteInBlocks(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size(); done += kWriteSize)
    quelin::WritePipe(fd, text.data() + done, std::min(kWriteSize, text.size() - done));
}

double MegabytesPerSecond(std::size_t bytes, std::chrono::steady_clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main() {
  using Clock = std::chrono::steady_clock;
  quelin::ResetEngineOptions();
  const std::string output = MakeOutput(64u << 20);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    return 1;
  }

  // First pass for ReadOutputLine up to the marker line, second pass for the plain loop up to
  // the end of the pipe.
  std::thread writer([&] {
    WriteInBlocks(ends[1], output);
    WriteInBlocks(ends[1], kEndMarker);
    WriteInBlocks(ends[1], output);
    close(ends[1]);
  });

  std::size_t readerLines = 0;
  std::size_t readerBytes = 0;
  const Clock::time_point readerStart = Clock::now();
  char line[quelin::kOutputLineSize];
  quelin::ChildOutputPipe pipe(ends[0]);
  while (quelin::ReadOutputLine(pipe, 0, line) == 1) {
    if (std::strcmp(line, "END OF FIRST PASS") == 0)
      break;
    ++readerLines;
    readerBytes += std::strlen(line);
  }
  const Clock::duration readerTime = Clock::now() - readerStart;

  // Plain loop: large reads, lines found with memchr and copied out, CR before LF dropped.
  std::size_t plainLines = 0;
  std::size_t plainBytes = 0;
  static char buffer[1 << 16];
  std::string partial;
  const Clock::time_point plainStart = Clock::now();
  long count;
  while ((count = quelin::ReadPipe(ends[0], buffer, sizeof buffer)) > 0) {
    const char* next = buffer;
    const char* end = buffer + count;
    while (const char* lineEnd = static_cast<const char*>(std::memchr(next, '\n', end - next))) {
      partial.append(next, lineEnd);
      if (!partial.empty() && partial.back() == '\r')
        partial.pop_back();
      std::memcpy(line, partial.data(), std::min(partial.size(), sizeof line - 1));
      ++plainLines;
      plainBytes += partial.size();
      partial.clear();
      next = lineEnd + 1;
    }
    partial.append(next, end);
  }
  const Clock::duration plainTime = Clock::now() - plainStart;
  writer.join();
  close(ends[0]);

  std::printf("output: %.1f MB in %zu-byte writes\n", output.size() / 1e6, kWriteSize);
  std::printf("ReadOutputLine:   %8.1f MB/s  (%zu lines, %zu bytes of text)\n",
              MegabytesPerSecond(output.size(), readerTime), readerLines, readerBytes);
  std::printf("read-and-split:   %8.1f MB/s  (%zu lines, %zu bytes of text)\n",
              MegabytesPerSecond(output.size(), plainTime), plainLines, plainBytes);
  return readerLines == plainLines && readerBytes == plainBytes ? 0 : 1;
}
