// Log lines per second: WriteLog's line logic (lock, open, flock, one write, close)
// against a plain C loop that opens, appends the same bytes in one write and closes per line, and
// against the same loop with the flock added: the least any writer pays that keeps the log's rule
// for other programs (a flock held on log.txt makes lines wait, then drop).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/Log.h"
#include "diagnostics/time_stamp.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kLines = 20000;
constexpr int kRounds = 5;
constexpr std::u16string_view kMessage =
    u"Sat Jan 31 13:45:07 2024 UDP link remote: [AF_INET]10.0.0.1:1194";

double Seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double WriteLogLinesPerSecond(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i)
    quelin::WriteLogLineTo(path, kMessage, quelin::CurrentLocalTime);
  return kLines / Seconds(std::chrono::steady_clock::now() - start);
}

double PlainLoopLinesPerSecond(const std::string& path, bool withFlock) {
  const std::u16string line = u"[" + quelin::FormatTimeStamp(quelin::CurrentLocalTime()) + u"] " +
                              std::u16string(kMessage) + u"\r\n";
  const std::size_t bytes = line.size() * sizeof(char16_t);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      return 0;
    if (withFlock && flock(fd, LOCK_EX | LOCK_NB) != 0)
      std::perror("flock");
    if (write(fd, line.data(), bytes) != static_cast<ssize_t>(bytes))
      std::perror("write");
    close(fd);
  }
  return kLines / Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main() {
  quelin::testing::TempDir dir;
  const std::string logPath = (dir / "log.txt").string();
  const std::string plainPath = (dir / "plain.txt").string();
  const std::string lockedPath = (dir / "locked.txt").string();
  // One warm-up round each, so that none pays for first-time set-up in the figures; then rounds
  // taken in turns, whose medians are compared, so that a busy machine's spells weigh on all alike.
  WriteLogLinesPerSecond(logPath);
  PlainLoopLinesPerSecond(plainPath, false);
  PlainLoopLinesPerSecond(lockedPath, true);
  std::vector<double> logRounds;
  std::vector<double> plainRounds;
  std::vector<double> lockedRounds;
  for (int round = 0; round < kRounds; ++round) {
    logRounds.push_back(WriteLogLinesPerSecond(logPath));
    plainRounds.push_back(PlainLoopLinesPerSecond(plainPath, false));
    lockedRounds.push_back(PlainLoopLinesPerSecond(lockedPath, true));
  }
  const double log = Median(logRounds);
  const double plain = Median(plainRounds);
  const double locked = Median(lockedRounds);
  std::printf("%d lines of %zu UTF-16 units each, median of %d rounds, in %s\n", kLines,
              kMessage.size(), kRounds, dir.path().c_str());
  std::printf("%-34s %12s\n", "writer", "lines/s");
  std::printf("%-34s %12.0f\n", "WriteLog (lock, flock, 1 write)", log);
  std::printf("%-34s %12.0f\n", "plain C open/append/close", plain);
  std::printf("%-34s %12.0f\n", "plain C open/flock/append/close", locked);
  std::printf("WriteLog / plain: %.2f\n", plain > 0 ? log / plain : 0.0);
  std::printf("WriteLog / plain with flock: %.2f (the flock alone: %.2f of plain)\n",
              locked > 0 ? log / locked : 0.0, plain > 0 ? locked / plain : 0.0);
  std::printf("file sizes: %ju, %ju and %ju bytes\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(logPath)),
              static_cast<std::uintmax_t>(std::filesystem::file_size(plainPath)),
              static_cast<std::uintmax_t>(std::filesystem::file_size(lockedPath)));
  return 0;
}
