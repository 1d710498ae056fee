#pragma once
// What the window tests share: the application object's recorded error display, window services
// whose answers a test sets, and the child mode in which a copy of the test program runs the
// window in a folder of its own (the log file lives beside the executable).

#include <QUrl>
#include <string>
#include <vector>

#include "app/fMainForm.h"
#include "tests/support/recording_dialogs.h"

namespace quelin::testing {

// The boxes shown by the application object for errors escaping event handlers.
RecordingDialogs& ApplicationErrors();

// Window services with answers a test can change before it builds the window.
struct FakeSystem {
  RecordingDialogs dialogs;
  bool administrator = true;
  std::u16string description;  // empty: no description is produced
  bool browserAccepts = true;
  std::vector<QUrl> openedPages;
  // The desktop has a notification area; the tray icon's own tests turn it off and on.
  bool trayAvailable = true;

  MainFormServices Services();
};

// Child mode: the environment variable names what the child does; see window_child.cpp.
inline constexpr const char* kChildModeVariable = "QUELIN_WINDOW_TEST_CHILD";
int RunWindowChild(const std::string& mode);

}  // namespace quelin::testing
