// The window's life as the program lives it, in a copy of this test program run in a folder of
// its own: the log lines of start and close, and stop signals that close the window the normal
// way.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/app/window_test_support.h"
#include "tests/support/temp_dir.h"

namespace quelin::testing {
namespace {

// Thirty seconds, in milliseconds. It bounds each wait on the child: for a line, for its end, and
// for its end after a kill.
constexpr int kBoundMs = 30000;

class ChildWindow {
 public:
  // Starts the child without waiting for it. Standard error goes straight to the test's own, and
  // standard output is kept for WaitForLine, EndsCleanly and Output.
  explicit ChildWindow(const std::string& mode) {
    const std::filesystem::path copy = folder_ / "window-child";
    // The folder is new for each ChildWindow, so the copy never meets an existing file, which
    // would make copy_file throw.
    std::filesystem::copy_file("/proc/self/exe", copy);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildModeVariable), QString::fromStdString(mode));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUELIN_REPORT_SHOWN"), QStringLiteral("1"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromStdString(copy.string()), {});
  }
  // A child still running here, for instance after a failed assertion, is killed and reaped so
  // that no process outlives the case.
  ~ChildWindow() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kBoundMs);
    }
  }

  // Appends stdout to output_ until it holds the line with its newline, so a line read only in
  // part does not count yet. It returns false once the deadline passes, or when no more output
  // comes in the time left, for instance because the child has exited.
  bool WaitForLine(const QByteArray& line) {
    const QDeadlineTimer deadline(kBoundMs);
    while (!output_.contains(QByteArray(line).append('\n'))) {
      if (deadline.hasExpired() || !process_.waitForReadyRead(deadline.remainingTime())) {
        return false;
      }
      output_ += process_.readAllStandardOutput();
    }
    return true;
  }

  // True when the child ended by itself with exit code 0.
  bool EndsCleanly() {
    if (!process_.waitForFinished(kBoundMs))
      return false;
    // Picks up what the child wrote last, so failure messages show all of its output.
    output_ += process_.readAllStandardOutput();
    // A child killed by a signal or crashed has CrashExit, so it fails here even though it ended.
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }

  void Send(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }

  const QByteArray& Output() const { return output_; }

  // The messages of the child's log file, without their time stamps.
  std::vector<std::u16string> LogMessages() const {
    QFile file(QString::fromStdString((folder_ / "log.txt").string()));
    if (!file.open(QIODevice::ReadOnly))
      return {};
    const QByteArray bytes = file.readAll();
    std::u16string text(static_cast<std::size_t>(bytes.size()) / 2, u'\0');
    // A trailing odd byte is dropped by the halving above.
    std::memcpy(text.data(), bytes.data(), text.size() * 2);  // UTF-16LE on this machine
    std::vector<std::u16string> messages;
    // Splits on CRLF. When the file ends with CRLF, start reaches the size and the loop stops
    // without adding an empty message.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find(u"\r\n", start);
      const std::u16string line = text.substr(start, end - start);
      // For example, "[stamp] step HangUp" becomes "step HangUp". A line without the leading '['
      // or "] " is kept as "unstamped: …", so it shows in a failed comparison instead of
      // vanishing.
      const std::size_t stampEnd = line.find(u"] ");
      messages.push_back(line.front() == u'[' && stampEnd != std::u16string::npos
                             ? line.substr(stampEnd + 2)
                             : u"unstamped: " + line);
      if (end == std::u16string::npos)
        break;
      start = end + 2;
    }
    return messages;
  }

 private:
  TempDir folder_;
  QProcess process_;
  QByteArray output_;
};

TEST(WindowLifecycleTest, StartAndCloseWriteTheirLinesInOrder) {
  ChildWindow child("close");
  ASSERT_TRUE(child.EndsCleanly()) << child.Output().toStdString();
  // The closing line's trailing space is part of the expected text.
  EXPECT_EQ(child.LogMessages(), (std::vector<std::u16string>{
                                     u"------- Program started -------",
                                     u"Test system 1.0 (kernel 6.1.0, x86_64, 64-bit)",
                                     u"User rights: not administrator",
                                     u"step ReadParameters",
                                     u"step GetServerList",
                                     u"step FillProtocols",
                                     u"step OpenManagerDisconnect",
                                     u"step HangUp",
                                     u"step ReleasePortProfiles",
                                     u"------- Program closed ------- ",
                                 }));
  // Keeps only the child's stdout lines that begin with "box: ", so exactly one such line is
  // allowed.
  QList<QByteArray> boxes = child.Output().split('\n');
  boxes.removeIf([](const QByteArray& line) { return !line.startsWith("box: "); });
  EXPECT_EQ(boxes, QList<QByteArray>{"box: Warning: You must start the application as "
                                     "Administrator in order to use OpenVPN"});
}

// Each case gets a fresh child. The signal is sent only after the ready line, so it reaches a
// running window rather than one still starting.
TEST(WindowLifecycleTest, StopSignalsCloseTheWindowTheNormalWayOnce) {
  struct Case {
    int signalNumber;
    const char* mode;
    const char* ready;
  };
  // A window hidden behind the tray icon means a tunnel is up: it must come down too.
  const Case cases[] = {{SIGTERM, "signal", "window shown"},
                        {SIGINT, "signal", "window shown"},
                        {SIGHUP, "signal", "window shown"},
                        {SIGTERM, "hidden signal", "window hidden"}};
  for (const auto& [signalNumber, mode, ready] : cases) {
    // strsignal names the signal, for example "Terminated", in the trace of a failing case.
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + ", " + mode);
    ChildWindow child(mode);
    ASSERT_TRUE(child.WaitForLine(ready)) << child.Output().toStdString();
    child.Send(signalNumber);
    ASSERT_TRUE(child.EndsCleanly()) << child.Output().toStdString();
    // The window's own hang-up runs at close whether or not a dial-up connection exists.
    EXPECT_EQ(child.LogMessages(), (std::vector<std::u16string>{
                                       u"------- Program started -------",
                                       u"User rights: administrator",
                                       u"Disconnect starting",
                                       u"Disconnect ending: ok",
                                       u"------- Program closed ------- ",
                                   }));
  }
}

}  // namespace
}  // namespace quelin::testing
