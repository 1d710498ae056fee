// The window and the message boxes as a window manager and a taskbar see them, on a private Xvfb
// display of the test's own: the exact title each one carries (_NET_WM_NAME), and whether the
// main window is a window of its own (no transient-for hint, normal type) that gets a taskbar
// button.

#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fMainForm.h"
#include "app/program_start.h"
#include "app/qt_dialogs.h"
#include "platform/process.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_dialogs.h"

namespace quelin::testing {
namespace {

// Xvfb on a display number it picks itself, and the application object on it.
class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    ProcessSpec spec;
    spec.program = "/usr/bin/Xvfb";
    spec.arguments = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"};
    std::string error;
    server_ = Process::Start(spec, error);
    ASSERT_TRUE(server_) << error;
    // It writes the display number on a line of its own once it accepts clients; warnings may
    // come before it on the same pipe.
    std::string output;
    char buffer[256];
    std::optional<std::string> display;
    for (long got; !display && (got = server_->Read(buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = output.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          display = ":" + line;
      }
    }
    ASSERT_TRUE(display) << "Xvfb named no display: " << output;
    setenv("DISPLAY", display->c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "test_x11_window";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    connection_ = xcb_connect(display->c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
  }

  void TearDown() override {
    if (connection_)
      xcb_disconnect(connection_);
    application_.reset();
    if (server_) {
      server_->Signal(SIGTERM);
      server_->WaitForExit(std::chrono::seconds(10));
    }
  }

  static xcb_connection_t* connection_;

 private:
  std::unique_ptr<Process> server_;
  std::unique_ptr<QApplication> application_;
};

xcb_connection_t* PrivateDisplay::connection_ = nullptr;

xcb_atom_t Atom(const char* name) {
  xcb_connection_t* x = PrivateDisplay::connection_;
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's bytes, or nothing when the window does not have it.
std::optional<std::string> Property(WId window, const char* name) {
  xcb_connection_t* x = PrivateDisplay::connection_;
  const xcb_get_property_cookie_t cookie = xcb_get_property(
      x, 0, static_cast<xcb_window_t>(window), Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(x, cookie, nullptr), &std::free);
  if (!reply || reply->type == XCB_ATOM_NONE)
    return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_atom_t> Atoms(WId window, const char* name) {
  const std::optional<std::string> bytes = Property(window, name);
  std::vector<xcb_atom_t> atoms;
  for (std::size_t at = 0; bytes && at + sizeof(xcb_atom_t) <= bytes->size();
       at += sizeof(xcb_atom_t)) {
    xcb_atom_t atom;
    std::memcpy(&atom, bytes->data() + at, sizeof atom);
    atoms.push_back(atom);
  }
  return atoms;
}

bool Has(const std::vector<xcb_atom_t>& atoms, const char* name) {
  return std::find(atoms.begin(), atoms.end(), Atom(name)) != atoms.end();
}

// Every box carries exactly its own caption, or the application title where it has none.
TEST(X11Titles, BoxesCarryExactlyTheirCaption) {
  QtDialogs dialogs;
  ServiceSettings settings;
  settings.serviceDomain = "quelin.example";
  UseServiceTitle(dialogs, settings);
  struct Case {
    const char* name;
    std::function<void()> show;
    std::string title;
  } const cases[] = {
      {"engine message", [&] { dialogs.ShowBox("Cannot start", "Morvane", kMbOk); }, "Morvane"},
      {"engine question", [&] { dialogs.AskYesNo("Go on?", "Morvane"); }, "Morvane"},
      {"plain message", [&] { dialogs.ShowMessage("Connection already exist"); }, "quelin.example"},
      {"error display", [&] { dialogs.ShowError("RasEnumConnections call error"); },
       "quelin.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> title;
    QTimer::singleShot(0, [&] {
      QWidget* box = nullptr;
      if (!QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }))
        return;
      if (QTest::qWaitForWindowExposed(box))
        title = Property(box->winId(), "_NET_WM_NAME");
      static_cast<QDialog*>(box)->done(0);
    });
    c.show();
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, c.title);
  }
}

TEST(X11Window, TheMainWindowIsAWindowOfItsOwnWithItsTitle) {
  LogCapture log;  // the window logs its start and close
  RecordingDialogs dialogs;
  TfrmMainForm window(MainFormServices{dialogs, ServiceSettings{}, [] { return true; },
                                       [](char16_t*, std::size_t) { return false; },
                                       [](const QUrl&) { return true; }},
                      MainFormHooks{});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const WId id = window.winId();

  EXPECT_EQ(Property(id, "_NET_WM_NAME"), "quelin.example");
  // Taskbars leave out windows that are transient for another or typed as dialogs.
  EXPECT_EQ(Property(id, "WM_TRANSIENT_FOR"), std::nullopt);
  const std::vector<xcb_atom_t> types = Atoms(id, "_NET_WM_WINDOW_TYPE");
  EXPECT_TRUE(Has(types, "_NET_WM_WINDOW_TYPE_NORMAL"));
  EXPECT_FALSE(Has(types, "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_FALSE(Has(Atoms(id, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
  // Still a fixed-size window without minimise and maximise buttons.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  window.close();
}

}  // namespace
}  // namespace quelin::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new quelin::testing::PrivateDisplay);
  return RUN_ALL_TESTS();
}
