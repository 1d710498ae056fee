// The child side of the lifecycle tests: runs the window as the program does, with services
// chosen by the mode, and reports the boxes it was shown on standard output.

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/main_window_run.h"
#include "diagnostics/Log.h"
#include "tests/app/window_test_support.h"

namespace quelin::testing {
namespace {

MainFormHooks::Step LoggingStep(std::u16string line) {
  return [line](TfrmMainForm&) { WriteLog(line); };
}

}  // namespace

// "close": a user without administrator rights, a system description and every later step
// logging its name; the window closes as soon as the loop runs.
// "signal": an administrator, no description, no later steps; the window waits for a signal.
// "hidden signal": the same with the window hidden, as while a tunnel is up.
int RunWindowChild(const std::string& mode) {
  FakeSystem system;
  MainFormHooks hooks;
  const bool closeAtOnce = mode == "close";
  if (closeAtOnce) {
    system.administrator = false;
    system.description = u"Test system 1.0 (kernel 6.1.0, x86_64, 64-bit)";
    hooks = {.ReadParameters = LoggingStep(u"step ReadParameters"),
             .GetServerList = LoggingStep(u"step GetServerList"),
             .FillProtocols = LoggingStep(u"step FillProtocols"),
             .OpenManagerDisconnect = LoggingStep(u"step OpenManagerDisconnect"),
             .HangUp = LoggingStep(u"step HangUp"),
             .ReleasePortProfiles = LoggingStep(u"step ReleasePortProfiles")};
  } else if (mode != "signal" && mode != "hidden signal") {
    std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
    return 2;
  }
  {
    TfrmMainForm window(system.Services(), hooks);
    if (closeAtOnce)
      QTimer::singleShot(0, &window, [&window] { window.close(); });
    if (mode == "hidden signal") {
      QTimer::singleShot(0, &window, [&window] {
        window.hide();
        std::puts("window hidden");
        std::fflush(stdout);
      });
    }
    RunMainWindow(*qApp, window);
  }
  for (const RecordedBox& box : system.dialogs.Boxes())
    std::printf("box: %s\n", box.text.c_str());
  return 0;
}

}  // namespace quelin::testing
