// The window built offscreen: its controls, its creation and close sequences, the show-password
// box, the links, and errors escaping its handlers.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "app/web_label.h"
#include "tests/app/window_test_support.h"

namespace quelin::testing {
namespace {

using Kind = RecordedBox::Kind;

const std::string kAdministratorWarning =
    "Warning: You must start the application as Administrator in order to use OpenVPN";

// Returns the text a user sees on a control by trying each widget kind in turn: a label's or
// button's caption, a line edit's text, a combo box's current entry or the memo's plain text. Any
// other widget, such as the image or the progress bar, gives an empty string, which is why their
// cases expect "".
QString TextOf(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control))
    return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(control))
    return edit->text();
  if (const auto* list = qobject_cast<const QComboBox*>(control))
    return list->currentText();
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control))
    return memo->toPlainText();
  return {};
}

// One expected control: its object name, its geometry in window coordinates and its text as TextOf
// reads it.
struct ControlCase {
  const char* name;
  QRect place;
  const char* text;
};

// The Memo's left edge of 451 lies past the window's width of 232; WindowAndControlSettings checks
// that it sits wholly outside the client area.
const ControlCase kControls[] = {
    {"Image1", {8, 1, 224, 96}, ""},
    {"Label1", {17, 8, 20, 13}, "ver."},
    {"lblVersion", {39, 8, 16, 13}, "1.0"},
    {"lblLogin", {16, 123, 48, 13}, "Username"},
    {"edLogin", {80, 120, 137, 21}, ""},
    {"lblPassword", {16, 150, 46, 13}, "Password"},
    {"edPassword", {80, 147, 137, 21}, ""},
    {"cbSavePassword", {13, 179, 99, 19}, "Save password"},
    {"cbUnmark", {119, 179, 101, 19}, "Show password"},
    {"lblProtocol", {16, 218, 39, 13}, "Protocol"},
    {"cbProtocol", {80, 215, 137, 21}, ""},
    {"lblPort", {17, 245, 20, 13}, "Port"},
    {"cbPort", {80, 242, 137, 21}, ""},
    {"lblCountry", {16, 272, 39, 13}, "Country"},
    {"cbCountry", {80, 269, 137, 21}, ""},
    {"lblServer", {16, 299, 32, 13}, "Server"},
    {"cbServer", {80, 296, 137, 21}, ""},
    {"linkForgetPassword", {20, 335, 86, 13}, "Forget password?"},
    {"sWebLabel1", {127, 335, 42, 13}, "Check IP"},
    {"linkSupport", {192, 335, 21, 13}, "FAQ"},
    {"ProgressBar", {17, 334, 197, 17}, ""},
    {"btnConnect", {17, 361, 201, 33}, "Connect"},
    {"Memo", {451, 30, 259, 351}, ""},
};

// Where the focus goes on each press of Tab, from the user name on; the progress bar takes no
// focus and is passed over.
const char* const kTabOrder[] = {"edLogin",    "edPassword", "cbSavePassword", "cbUnmark",
                                 "cbProtocol", "cbCountry",  "cbServer",       "btnConnect",
                                 "Memo",       "cbPort",     "edLogin"};

// Members are destroyed in reverse order, so the form goes before the FakeSystem whose services it
// was built with.
class MainFormTest : public ::testing::Test {
 protected:
  // Each call replaces any earlier form. The window is only constructed, not shown, so
  // creation-time effects can be checked before any display.
  TfrmMainForm& Build(MainFormHooks hooks = {}) {
    form = std::make_unique<TfrmMainForm>(system.Services(), std::move(hooks));
    return *form;
  }

  FakeSystem system;
  std::unique_ptr<TfrmMainForm> form;
};

// Each control must be a direct child of the window, not of a layout container, and its geometry
// is compared exactly.
TEST_F(MainFormTest, EveryControlHasItsPlaceAndText) {
  TfrmMainForm& window = Build();
  for (const ControlCase& control : kControls) {
    SCOPED_TRACE(control.name);
    const auto* widget = window.findChild<QWidget*>(QString::fromLatin1(control.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &window);
    EXPECT_EQ(widget->geometry(), control.place);
    EXPECT_EQ(TextOf(widget), QString::fromUtf8(control.text));
  }
}

// Focus only moves on Tab in an active window, so the test waits for activation before starting
// from edLogin.
TEST_F(MainFormTest, TabKeyVisitsTheControlsInOrder) {
  TfrmMainForm& window = Build();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.edLogin->setFocus();
  QStringList visited{QApplication::focusWidget()->objectName()};
  // The first name is recorded before any press, so eleven names take ten presses, and the last
  // press wraps back to edLogin.
  for (std::size_t press = 1; press < std::size(kTabOrder); ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  QStringList wanted;
  for (const char* name : kTabOrder)
    wanted << QString::fromLatin1(name);
  EXPECT_EQ(visited, wanted);
  window.close();
}

TEST_F(MainFormTest, WindowAndControlSettings) {
  TfrmMainForm& window = Build();
  EXPECT_EQ(window.size(), QSize(232, 409));
  // Equal minimum and maximum sizes fix the window at 232 by 409.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("quelin.example"));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  EXPECT_EQ(window.Image1->pixmap().size(), QSize(224, 96));
  // The pictures come from the executable's resources: a missing one would load as nothing.
  EXPECT_NE(window.Image1->pixmap().toImage().pixel(40, 50), 0u);
  // The window icon and the tray icon must each give a pixmap of exactly the requested side at
  // every one of these sizes.
  for (const int side : {16, 22, 32, 64}) {
    EXPECT_EQ(window.windowIcon().pixmap(side).size(), QSize(side, side)) << side;
    EXPECT_EQ(window.TrayIcon->icon().pixmap(side).size(), QSize(side, side)) << side;
  }
  EXPECT_EQ(window.edPassword->echoMode(), QLineEdit::Password);
  window.edPassword->setText(QStringLiteral("pw1"));
  // With password echo, the three characters of "pw1" show as three asterisks.
  EXPECT_EQ(window.edPassword->displayText(), QStringLiteral("***"));
  for (const QComboBox* list :
       {window.cbProtocol, window.cbPort, window.cbCountry, window.cbServer}) {
    EXPECT_FALSE(list->isEditable());
    // An index of -1 means no entry is selected.
    EXPECT_EQ(list->currentIndex(), -1);
  }
  EXPECT_TRUE(window.ProgressBar->isHidden());
  EXPECT_EQ(window.ProgressBar->minimum(), 0);
  EXPECT_EQ(window.ProgressBar->maximum(), 100);
  // The memo lies wholly outside the client area.
  EXPECT_FALSE(window.rect().intersects(window.Memo->geometry()));

  EXPECT_FALSE(window.TrayIcon->isVisible());
  EXPECT_EQ(window.TrayIcon->contextMenu(), window.PopupMenu);
  // This is the text before any connection; connecting replaces it with "Connected: " and the
  // tunnel's address.
  EXPECT_EQ(window.trayBalloonText, QStringLiteral("Connected"));
  EXPECT_EQ(window.trayBalloonTitle, QStringLiteral("quelin.example"));
  ASSERT_EQ(window.PopupMenu->actions().size(), 1);
  EXPECT_EQ(window.PopupMenu->actions().front(), window.N1);
  EXPECT_EQ(window.N1->objectName(), QStringLiteral("N1"));
  EXPECT_EQ(window.N1->text(), QStringLiteral("&Disconnect"));
  // Timer runs every 20 ms and TimerControl, the drop watch, every 1000 ms; both stay stopped
  // until a connection is made.
  EXPECT_EQ(window.Timer->interval(), 20);
  EXPECT_EQ(window.TimerControl->interval(), 1000);
  EXPECT_FALSE(window.Timer->isActive());
  EXPECT_FALSE(window.TimerControl->isActive());
}

// A plain QComboBox selects its first entry as soon as one is added; these lists keep the index at
// -1 until something is chosen.
TEST_F(MainFormTest, FilledListsSelectNothingByThemselves) {
  TfrmMainForm& window = Build();
  window.cbCountry->addItem(QStringLiteral("Netherlands"));
  EXPECT_EQ(window.cbCountry->currentIndex(), -1);
}

// Case is ignored when sorting, so "TCP 443" and "tcp 80" compare as "tcp 443" and "tcp 80" and
// '4' puts 443 first. Likewise '1' puts "UDP 1194" before "UDP 53".
TEST_F(MainFormTest, PortListKeepsItsEntriesSortedWithoutRegardToCase) {
  TfrmMainForm& window = Build();
  for (const char* entry : {"UDP 1194", "auto", "TCP 443", "tcp 80", "UDP 53"}) {
    window.cbPort->addItem(QString::fromLatin1(entry));
  }
  // Renaming re-sorts as well: the entry at index 0 ("auto") becomes "Zeta" and moves to the end.
  window.cbPort->setItemText(0, QStringLiteral("Zeta"));  // "auto" renamed moves to the end
  QStringList entries;
  for (int i = 0; i < window.cbPort->count(); ++i)
    entries << window.cbPort->itemText(i);
  EXPECT_EQ(entries, (QStringList{QStringLiteral("TCP 443"), QStringLiteral("tcp 80"),
                                  QStringLiteral("UDP 1194"), QStringLiteral("UDP 53"),
                                  QStringLiteral("Zeta")}));
}

// Every step records how many boxes exist when it runs. A count of 1 at each step shows that the
// rights warning came before ReadParameters.
TEST_F(MainFormTest, CreationStepsRunInOrderAfterTheRightsWarning) {
  system.administrator = false;
  std::vector<std::string> trace;
  // Builds one hook per step name. The hook captures the trace and the fixture by reference, so it
  // must run while both are alive, which holds because it runs during Build.
  const auto step = [&](const char* name) {
    return [&trace, name, this](TfrmMainForm&) {
      trace.push_back(name + std::string(" after ") +
                      std::to_string(system.dialogs.Boxes().size()) + " boxes");
    };
  };
  Build({.ReadParameters = step("ReadParameters"),
         .GetServerList = step("GetServerList"),
         .FillProtocols = step("FillProtocols")});
  EXPECT_EQ(trace,
            (std::vector<std::string>{"ReadParameters after 1 boxes", "GetServerList after 1 boxes",
                                      "FillProtocols after 1 boxes"}));
  ASSERT_EQ(system.dialogs.Boxes().size(), 1u);
  EXPECT_EQ(system.dialogs.Boxes()[0].kind, Kind::Message);
  EXPECT_EQ(system.dialogs.Boxes()[0].text, kAdministratorWarning);
  // The constructor runs the creation sequence without showing the window.
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, AdministratorSeesNoWarning) {
  Build();
  EXPECT_TRUE(system.dialogs.Boxes().empty());
}

// An error escaping a creation step ends the sequence there, is shown, and the window opens.
TEST_F(MainFormTest, ErrorInACreationStepIsShownAndTheWindowStillOpens) {
  // Per case: the step that throws, whether it throws a std::runtime_error or a bare int, and the
  // steps expected to have run by then.
  struct Case {
    const char* failingStep;
    bool standardError;
    std::vector<std::string> stepsRun;
  };
  const Case cases[] = {
      {"ReadParameters", true, {"ReadParameters"}},
      {"GetServerList", true, {"ReadParameters", "GetServerList"}},
      {"FillProtocols", false, {"ReadParameters", "GetServerList", "FillProtocols"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingStep);
    // A fresh FakeSystem per case keeps each case's box count starting at zero. It is declared
    // before the window, so it outlives it.
    FakeSystem fresh;
    std::vector<std::string> stepsRun;
    // Each step writes its own name into edLogin. After the failure the field therefore holds the
    // failing step's name, showing that earlier writes stay and later steps never ran.
    const auto step = [&](const char* name) {
      return [&stepsRun, &c, name](TfrmMainForm& window) {
        stepsRun.push_back(name);
        window.edLogin->setText(QString::fromLatin1(name));
        if (std::string(name) != c.failingStep)
          return;
        if (c.standardError)
          throw std::runtime_error("RasEnumDevices return error code");
        throw 42;
      };
    };
    TfrmMainForm window(fresh.Services(), {.ReadParameters = step("ReadParameters"),
                                           .GetServerList = step("GetServerList"),
                                           .FillProtocols = step("FillProtocols")});
    EXPECT_EQ(stepsRun, c.stepsRun);
    ASSERT_EQ(fresh.dialogs.Boxes().size(), 1u);
    EXPECT_EQ(fresh.dialogs.Boxes()[0].kind, Kind::Error);
    // A standard exception's message becomes the box text. A non-standard throw such as the int 42
    // gives an error box with empty text.
    EXPECT_EQ(fresh.dialogs.Boxes()[0].text,
              c.standardError ? "RasEnumDevices return error code" : "");
    // What the steps before the failure filled in stays.
    EXPECT_EQ(window.edLogin->text(), QString::fromLatin1(c.failingStep));
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.close();
  }
}

// ReadParameters sets the checkbox during creation, and that state alone must decide whether the
// password is masked when the window opens.
TEST_F(MainFormTest, SavedShowPasswordStateDecidesTheMask) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "masked");
    TfrmMainForm& window = Build({.ReadParameters = [shown](TfrmMainForm& form) {
      form.edPassword->setText(QStringLiteral("secret"));
      form.cbUnmark->setChecked(shown);
    }});
    EXPECT_EQ(window.edPassword->displayText(),
              shown ? QStringLiteral("secret") : QStringLiteral("******"));

    // The user's click turns it the other way.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.cbUnmark, Qt::LeftButton);
    EXPECT_EQ(window.cbUnmark->isChecked(), !shown);
    EXPECT_EQ(window.edPassword->displayText(),
              shown ? QStringLiteral("******") : QStringLiteral("secret"));
    window.close();
  }
}

// A page opens on the left button's press, not on its release. A right press opens nothing, and
// the release adds no second opening.
TEST_F(MainFormTest, LinksOpenTheirPagesWhenTheLeftButtonGoesDown) {
  TfrmMainForm& window = Build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::pair<WebLabel*, const char*> links[] = {
      {window.linkForgetPassword, "http://www.quelin.example/forgotpass"},
      {window.sWebLabel1, "http://www.quelin.example/checkip"},
      {window.linkSupport, "http://www.quelin.example/faq"},
  };
  for (const auto& [link, page] : links) {
    SCOPED_TRACE(page);
    system.openedPages.clear();
    QTest::mousePress(link, Qt::RightButton);
    EXPECT_TRUE(system.openedPages.empty());
    QTest::mousePress(link, Qt::LeftButton);
    ASSERT_EQ(system.openedPages.size(), 1u);
    EXPECT_EQ(system.openedPages[0], QUrl(QString::fromLatin1(page)));
    QTest::mouseRelease(link, Qt::LeftButton);
    EXPECT_EQ(system.openedPages.size(), 1u);
  }
  EXPECT_TRUE(system.dialogs.Boxes().empty());

  // When the browser refuses a page, an error box names that page's address instead.
  system.browserAccepts = false;
  QTest::mousePress(window.linkSupport, Qt::LeftButton);
  ASSERT_EQ(system.dialogs.Boxes().size(), 1u);
  EXPECT_EQ(system.dialogs.Boxes()[0].kind, Kind::Error);
  EXPECT_EQ(system.dialogs.Boxes()[0].text,
            "Could not open http://www.quelin.example/faq in the web browser.");
  window.close();
}

// The first step throws, yet the other two still run. Every step sees the drop watch already
// stopped, which was started before closing.
TEST_F(MainFormTest, CloseSequenceRunsInOrderOnceAndTakesEveryTunnelDown) {
  std::vector<std::string> trace;
  const auto step = [&trace](const char* name, bool fails) {
    return [&trace, name, fails](TfrmMainForm& window) {
      trace.push_back(std::string(name) +
                      (window.TimerControl->isActive() ? " watch on" : " watch off"));
      if (fails)
        throw std::runtime_error(std::string(name) + " failed");
    };
  };
  TfrmMainForm& window = Build({.OpenManagerDisconnect = step("OpenManagerDisconnect", true),
                                .HangUp = step("HangUp", false),
                                .ReleasePortProfiles = step("ReleasePortProfiles", false)});
  QSignalSpy closed(&window, &TfrmMainForm::formClosed);
  window.show();
  window.TimerControl->start();

  // close() is called twice and FormClose once more, but the sequence runs once and formClosed is
  // emitted once.
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  window.close();
  window.FormClose();

  EXPECT_EQ(trace, (std::vector<std::string>{"OpenManagerDisconnect watch off", "HangUp watch off",
                                             "ReleasePortProfiles watch off"}));
  EXPECT_EQ(closed.count(), 1);
  // Only the throwing step produces a box, and its message is the box's text.
  EXPECT_EQ(system.dialogs.Texts(), std::vector<std::string>{"OpenManagerDisconnect failed"});
}

// An Escape press inside a field must leave the window open and not mark it closed.
TEST_F(MainFormTest, EscapeDoesNotCloseTheWindow) {
  TfrmMainForm& window = Build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::keyClick(window.edLogin, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.IsClosed());
  window.close();
}

// No fixture is used here. ApplicationErrors is shared across tests, so boxes are counted from the
// number present before this test.
TEST(EventLoopTest, ErrorEscapingAHandlerIsShownAndTheLoopGoesOn) {
  const std::size_t before = ApplicationErrors().Boxes().size();
  bool laterEventRan = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
  // A bare int thrown from a handler gives an error box with empty text, as the last check
  // expects.
  QTimer::singleShot(0, [] { throw 7; });
  // This handler running after the two throwing ones shows that the event loop kept dispatching
  // after each error.
  QTimer::singleShot(0, [&laterEventRan] { laterEventRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return laterEventRan; }, 5000));
  const std::vector<RecordedBox> boxes = ApplicationErrors().Boxes();
  ASSERT_EQ(boxes.size(), before + 2);
  EXPECT_EQ(boxes[before].kind, Kind::Error);
  EXPECT_EQ(boxes[before].text, "handler failed");
  EXPECT_EQ(boxes[before + 1].text, "");
}

}  // namespace
}  // namespace quelin::testing
