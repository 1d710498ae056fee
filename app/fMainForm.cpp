#include "app/fMainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "app/artwork.h"
#include "app/combo_choice_list.h"
#include "app/desktop_notifications.h"
#include "app/error_display.h"
#include "app/public_address_check.h"
#include "app/sorted_combo.h"
#include "app/web_label.h"
#include "app/window_artwork.h"
#include "catalogue/text.h"
#include "diagnostics/Log.h"
#include "platform/queued_call.h"

namespace quelin {
namespace {

constexpr int kTimerInterval = 20;
constexpr int kTimerControlInterval = 1000;
// How often the window looks whether a notification area has come or gone.
constexpr int kTrayWatchInterval = 1000;
constexpr int kProgressStep = 2;

// Said when a run that never came up ends: the credentials only when openvpn refused them.
constexpr char kCredentialsError[] = "Error connection. Invalid username or password.";

std::string TunnelNotUpError() {
  return "Error connection. The VPN tunnel did not come up; OpenVPN's messages are in " +
         LogFilePath() + ".";
}

// The style's own mask character differs between styles; the window always masks with "*".
class AsteriskMaskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter)
      return u'*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, int height) {
  return Place(new QLabel(text, parent), name, left, top, width, height);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top) {
  auto* edit = Place(new QLineEdit(parent), name, left, top, 137, 21);
  QPalette colours = edit->palette();
  colours.setColor(QPalette::Base, Qt::white);
  colours.setColor(QPalette::Text, Qt::black);
  edit->setPalette(colours);
  return edit;
}

QComboBox* MakeDropDownList(QWidget* parent, const char* name, int left, int top) {
  auto* list = Place(new QComboBox(parent), name, left, top, 137, 21);
  // A placeholder keeps Qt from selecting the first entry by itself when a list is filled:
  // nothing is selected until the selection cascade chooses.
  list->setPlaceholderText(QStringLiteral(" "));
  return list;
}

DialUpSettings DialUpSettingsOf(const ServiceSettings& settings) {
  return {FromUtf8(settings.l2tpPresharedKey),
          std::chrono::seconds(settings.dialUpHangUpTimeoutSeconds)};
}

// The dial reports on the service's thread; everything it tells the window is queued to the
// window's thread, in order (Memo's line before the end it leads to).
DialUpEvents DialUpEventsFor(TfrmMainForm& window) {
  return {
      [&window](std::u16string line) {
        PostQueuedCall(&window, [&window, line = QString::fromStdU16String(line)] {
          window.Memo->appendPlainText(line);
        });
      },
      [&window] { PostQueuedCall(&window, [&window] { window.DialConnected(); }); },
      [&window](std::u16string failure, std::uint32_t /*state*/) {
        PostQueuedCall(&window, [&window, failure = QString::fromStdU16String(failure)] {
          window.DialFailed(failure);
        });
      },
  };
}

}  // namespace

TfrmMainForm::TfrmMainForm(MainFormServices services, MainFormHooks hooks, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      hooks_(std::move(hooks)),
      dialUp(services_.ras.get(), services_.dialogs, DialUpSettingsOf(services_.settings),
             DialUpEventsFor(*this)) {
  setObjectName(QStringLiteral("frmMainForm"));
  if (!services_.http)
    services_.http = CreateHttp();
  CreateControls();
  CreateSelection();
  SetTabOrder();
  FormCreate();
}

TfrmMainForm::~TfrmMainForm() = default;

void TfrmMainForm::CreateControls() {
  const QString title = QString::fromStdString(services_.settings.serviceDomain);
  setWindowTitle(title);
  // One for the window and the tray.
  const QIcon shield = ShieldIcon();
  setWindowIcon(shield);
  // A fixed frame with only the close button, as a window of its own rather than a dialog:
  // taskbars leave dialogs out, and Qt makes a dialog without a parent transient for the
  // application, which many taskbars hide as well.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  // Tahoma is rare off Windows; the fonts after it are about as narrow, so the texts still fit
  // the fixed pixel layout. 11 pixels is Tahoma's 8 points at 96 dots per inch.
  QFont tahoma;
  tahoma.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Arial Narrow")});
  tahoma.setPixelSize(11);
  setFont(tahoma);
  setAutoFillBackground(true);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(0xe4, 0xe4, 0xe4));
  setPalette(grey);

  Image1 = MakeLabel(this, "Image1", {}, 8, 1, kBannerWidth, kBannerHeight);
  Image1->setPixmap(Banner(title, tahoma));
  Label1 = MakeLabel(this, "Label1", QStringLiteral("ver."), 17, 8, 20, 13);
  lblVersion = MakeLabel(this, "lblVersion", QStringLiteral("1.0"), 39, 8, 16, 13);
  lblLogin = MakeLabel(this, "lblLogin", QStringLiteral("Username"), 16, 123, 48, 13);
  edLogin = MakeEdit(this, "edLogin", 80, 120);
  lblPassword = MakeLabel(this, "lblPassword", QStringLiteral("Password"), 16, 150, 46, 13);
  edPassword = MakeEdit(this, "edPassword", 80, 147);
  auto* maskStyle = new AsteriskMaskStyle;
  maskStyle->setParent(edPassword);
  edPassword->setStyle(maskStyle);
  edPassword->setEchoMode(QLineEdit::Password);
  cbSavePassword = Place(new QCheckBox(QStringLiteral("Save password"), this), "cbSavePassword", 13,
                         179, 99, 19);
  cbUnmark =
      Place(new QCheckBox(QStringLiteral("Show password"), this), "cbUnmark", 119, 179, 101, 19);
  // toggled, unlike clicked, also follows a change made from code, and only a real change.
  connect(cbUnmark, &QCheckBox::toggled, this, &TfrmMainForm::cbUnmarkClick);
  lblProtocol = MakeLabel(this, "lblProtocol", QStringLiteral("Protocol"), 16, 218, 39, 13);
  cbProtocol = MakeDropDownList(this, "cbProtocol", 80, 215);
  lblPort = MakeLabel(this, "lblPort", QStringLiteral("Port"), 17, 245, 20, 13);
  cbPort = MakeDropDownList(this, "cbPort", 80, 242);
  KeepSorted(*cbPort);
  lblCountry = MakeLabel(this, "lblCountry", QStringLiteral("Country"), 16, 272, 39, 13);
  cbCountry = MakeDropDownList(this, "cbCountry", 80, 269);
  lblServer = MakeLabel(this, "lblServer", QStringLiteral("Server"), 16, 299, 32, 13);
  cbServer = MakeDropDownList(this, "cbServer", 80, 296);

  linkForgetPassword = Place(new WebLabel(
                                 QStringLiteral("Forget password?"),
                                 [this] { OpenWebPage(QStringLiteral("/forgotpass")); }, this),
                             "linkForgetPassword", 20, 335, 86, 13);
  sWebLabel1 = Place(
      new WebLabel(
          QStringLiteral("Check IP"), [this] { OpenWebPage(QStringLiteral("/checkip")); }, this),
      "sWebLabel1", 127, 335, 42, 13);
  linkSupport =
      Place(new WebLabel(
                QStringLiteral("FAQ"), [this] { OpenWebPage(QStringLiteral("/faq")); }, this),
            "linkSupport", 192, 335, 21, 13);

  // Created after the links so that, while shown, it lies over them.
  ProgressBar = Place(new QProgressBar(this), "ProgressBar", 17, 334, 197, 17);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->hide();

  btnConnect =
      Place(new QPushButton(QStringLiteral("Connect"), this), "btnConnect", 17, 361, 201, 33);
  // Enter in an edit box must not press Connect by itself.
  btnConnect->setAutoDefault(false);
  connect(btnConnect, &QPushButton::clicked, this, &TfrmMainForm::btnConnectPressed);

  // Outside the client area: it collects dial-up progress but is never seen.
  Memo = Place(new QPlainTextEdit(this), "Memo", 451, 30, 259, 351);
  Memo->setTabChangesFocus(true);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  N1 = PopupMenu->addAction(QStringLiteral("&Disconnect"));
  N1->setObjectName(QStringLiteral("N1"));
  connect(N1, &QAction::triggered, this, &TfrmMainForm::N1Click);
  trayBalloonTitle = title;
  trayBalloonText = QStringLiteral("Connected");
  TrayIcon = new QSystemTrayIcon(shield, this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  TrayIcon->setContextMenu(PopupMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
              TrayIconClick();
          });
  connect(PopupMenu, &QMenu::aboutToShow, this, &TfrmMainForm::PopupMenuPopup);
  notifications_ = std::make_unique<DesktopNotifications>();
  addressCheck_ = std::make_unique<PublicAddressCheck>(
      *services_.http, services_.settings, [this](const HttpResponse& response, bool current) {
        PublicAddressAnswered(response, current);
      });

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(kTimerInterval);
  connect(Timer, &QTimer::timeout, this, &TfrmMainForm::TimerTimer);
  TimerControl = new QTimer(this);
  TimerControl->setObjectName(QStringLiteral("TimerControl"));
  TimerControl->setInterval(kTimerControlInterval);
  connect(TimerControl, &QTimer::timeout, this, &TfrmMainForm::TimerControlTimer);
  trayWasAvailable_ = TrayAvailable();
  trayWatch_ = new QTimer(this);
  trayWatch_->setInterval(kTrayWatchInterval);
  connect(trayWatch_, &QTimer::timeout, this, &TfrmMainForm::FollowTray);
  trayWatch_->start();

  if (const QScreen* desktop = screen()) {
    move(desktop->availableGeometry().center() - rect().center());
  }
}

struct TfrmMainForm::Selection {
  Selection(TfrmMainForm& window, ProfilePortLookup profilePort)
      : protocols(*window.cbProtocol),
        ports(*window.cbPort),
        countries(*window.cbCountry),
        servers(*window.cbServer),
        cascade({protocols, ports, countries, servers}, window.catalogue, std::move(profilePort)) {}

  ComboChoiceList protocols;
  ComboChoiceList ports;
  ComboChoiceList countries;
  ComboChoiceList servers;
  SelectionCascade cascade;
};

void TfrmMainForm::CreateSelection() {
  selection_ = std::make_unique<Selection>(
      *this, [folder = services_.serversFolder](const std::u16string& profile) {
        return GetPort(profile, folder);
      });
  // activated comes only from a user's pick, never from the cascade selecting in code, which
  // runs the next handler itself.
  connect(cbProtocol, &QComboBox::activated, this, &TfrmMainForm::cbProtocolChange);
  connect(cbPort, &QComboBox::activated, this, &TfrmMainForm::cbPortChange);
  connect(cbCountry, &QComboBox::activated, this, &TfrmMainForm::cbCountryChange);
  connect(cbServer, &QComboBox::activated, this, &TfrmMainForm::cbServerChange);
}

SelectionCascade& TfrmMainForm::Cascade() {
  return selection_->cascade;
}

IChoiceList& TfrmMainForm::ProtocolChoices() {
  return selection_->protocols;
}

void TfrmMainForm::cbProtocolChange() {
  selection_->cascade.cbProtocolChange();
}

void TfrmMainForm::cbCountryChange() {
  selection_->cascade.cbCountryChange();
}

void TfrmMainForm::cbServerChange() {
  selection_->cascade.cbServerChange();
}

void TfrmMainForm::cbPortChange() {
  selection_->cascade.cbPortChange();
}

void TfrmMainForm::SetTabOrder() {
  // The progress bar holds its place in the order but never takes the focus, so Tab skips it.
  const std::array<QWidget*, 10> order = {edLogin,    edPassword, cbSavePassword, cbUnmark,
                                          cbProtocol, cbCountry,  cbServer,       btnConnect,
                                          Memo,       cbPort};
  for (std::size_t i = 1; i < order.size(); ++i)
    setTabOrder(order[i - 1], order[i]);
}

void TfrmMainForm::FormCreate() {
  // An error ends the sequence at its step; the window still opens with what is filled in.
  RunShowingErrors(services_.dialogs, [this] { RunCreationSteps(); });
}

void TfrmMainForm::RunCreationSteps() {
  CreateLogLock();
  WriteLog(u"------- Program started -------");

  std::array<char16_t, kSystemDescriptionSize> description{};
  if (services_.describeSystem(description.data(), description.size())) {
    description.back() = u'\0';
    WriteLog(description.data());
  }

  if (services_.isAdministrator()) {
    WriteLog(u"User rights: administrator");
  } else {
    WriteLog(u"User rights: not administrator");
    services_.dialogs.ShowMessage(
        "Warning: You must start the application as Administrator in order to use OpenVPN");
  }

  for (const auto* step : {&hooks_.ReadParameters, &hooks_.GetServerList, &hooks_.FillProtocols}) {
    if (*step)
      (*step)(*this);
  }
}

void TfrmMainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The native window exists by now and has not been exposed yet.
  if (afterShownPending_ && hooks_.AfterShown && windowHandle())
    windowHandle()->installEventFilter(this);
}

bool TfrmMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
    watched->removeEventFilter(this);
    if (std::exchange(afterShownPending_, false)) {
      // Queued behind this exposure, whose handling paints the window.
      PostQueuedCall(this, [this] {
        if (!closed_)
          RunShowingErrors(services_.dialogs, [this] { hooks_.AfterShown(*this); });
      });
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmMainForm::FormClose() {
  if (closed_)
    return;
  closed_ = true;
  // The close steps wait for the engine's threads, which must not wait for a box in turn.
  services_.dialogs.StopServingOtherThreads();
  TimerControl->stop();
  trayWatch_->stop();
  // Every tunnel must come down, so an error in one step is shown and the next still runs.
  RunCloseStep(hooks_.OpenManagerDisconnect);
  RunCloseStep(hooks_.HangUp ? hooks_.HangUp : [](TfrmMainForm& window) { window.HangUp(); });
  RunCloseStep(hooks_.ReleasePortProfiles);
  WriteLog(u"------- Program closed ------- ");
  DestroyLogLock();
  Q_EMIT formClosed();
}

void TfrmMainForm::RunCloseStep(const MainFormHooks::Step& step) {
  if (step)
    RunShowingErrors(services_.dialogs, [&] { step(*this); });
}

void TfrmMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TfrmMainForm::keyPressEvent(QKeyEvent* event) {
  // Escape would hide the dialog without closing it; the window closes only the normal way.
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmMainForm::cbUnmarkClick() {
  edPassword->setEchoMode(cbUnmark->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmMainForm::OpenWebPage(const QString& path) {
  const QUrl page(QString::fromStdString(services_.settings.WebBase()) + path);
  if (!page.isValid() || !services_.openUrl(page)) {
    services_.dialogs.ShowError("Could not open " + page.toString().toStdString() +
                                " in the web browser.");
  }
}

void TfrmMainForm::StateChanged(int event) {
  if (event == kOpenVpnConnected) {
    WriteLog(u"OpenVPN connected");
    wasConnected = true;
    ForgetPublicAddress();
    // The OpenVPN stop reports the tunnel up at once (N1Click); the window is coming back, so
    // that report must neither hide nor minimise it, nor put up a balloon that would only flash.
    if (bringingBack_) {
      ShowIdle();
      return;
    }
    HideBehindTray();
    ShowIdle();
    ShowBalloon(QStringLiteral("OpenVPN Connected"));
  } else if (event == kOpenVpnDisconnected || event == kOpenVpnEndExplained ||
             event == kOpenVpnLoginRefused) {
    WriteLog(u"OpenVPN disconnected");
    ShowIdle();
    if (!wasConnected) {
      if (event == kOpenVpnLoginRefused)
        services_.dialogs.ShowMessage(kCredentialsError);
      else if (event == kOpenVpnDisconnected)
        services_.dialogs.ShowMessage(TunnelNotUpError());
    } else {
      ShowBalloon(QStringLiteral("Disconnect"));
      ForgetPublicAddress();
    }
  }
}

bool TfrmMainForm::IsOpenVpnChosen() {
  return Remembered().selProtocol == kOpenVpnProtocol;
}

RasHandle TfrmMainForm::DialUpHandle() const {
  return hooks_.DialUpHandle ? hooks_.DialUpHandle() : dialUp.hRasConn.load();
}

void TfrmMainForm::btnConnectClick() {
  const RememberedSelection& chosen = Remembered();
  if (chosen.selAddress.empty() || chosen.selProtocol.empty())
    return;
  WriteLog(u"Connect pressed");
  WriteLog(u"selAddress = " + chosen.selAddress);
  WriteLog(u"selProtocol = " + chosen.selProtocol);
  const bool openVpn = chosen.selProtocol == kOpenVpnProtocol;
  if (!openVpn) {
    if (hooks_.TestConnection && hooks_.TestConnection()) {
      WriteLog(u"TestConnection() return true");
      return;
    }
    WriteLog(u"TestConnection() return false");
    if (DialUpHandle() != 0)
      return;
  }
  Memo->clear();
  if (hooks_.WriteParameters)
    hooks_.WriteParameters(*this);
  if (openVpn) {
    wasConnected = false;
    openManager.Connect(edLogin->text(), edPassword->text(),
                        QString::fromStdU16String(Remembered().selAddress));
    WriteLog(u"openManager.Connect called");
    ShowConnecting();
  } else if (hooks_.StartDial ? hooks_.StartDial(*this) : StartDial()) {
    ShowConnecting();
  }
}

void TfrmMainForm::N1Click() {
  bringingBack_ = true;
  if (IsOpenVpnChosen()) {
    openManager.Disconnect();
  } else if (hooks_.HangUp) {
    hooks_.HangUp(*this);
  } else {
    HangUp();
  }
  bringingBack_ = false;
  BringBackFromTray();
}

void TfrmMainForm::btnConnectPressed() {
  if (trayInWindow_)
    N1Click();
  else
    btnConnectClick();
}

void TfrmMainForm::TrayIconClick() {
  if (realIpAdded) {
    FinishTrayClick();
    return;
  }
  // The answer finishes the click; a click while a check runs waits for the same answer.
  addressCheck_->Start();
}

void TfrmMainForm::PublicAddressAnswered(const HttpResponse& response, bool current) {
  if (closed_)
    return;
  if (!response.ok)
    WriteLog(u"Exception on ip get " + FromUtf8(response.error));
  // The tunnel it was asked for has gone, and the click with it: another tunnel's balloon must
  // not show that address. A click of the tunnel up now gets a check of its own.
  if (!current)
    return;
  if (response.ok) {
    // Taken whole, as the service sent it.
    trayBalloonText +=
        QStringLiteral("\nReal IP: ") + QString::fromStdU16String(DecodeLocal8Bit(response.body));
    TrayIcon->setToolTip(trayBalloonText);
    realIpAdded = true;
  } else {
    realIpAdded = false;
  }
  FinishTrayClick();
}

void TfrmMainForm::ForgetPublicAddress() {
  realIpAdded = false;
  addressCheck_->TunnelChanged();
}

void TfrmMainForm::FinishTrayClick() {
  if (IsOpenVpnChosen() || DialUpHandle() != 0) {
    ShowBalloonHint();
  } else {
    BringBackFromTray();
  }
}

void TfrmMainForm::PopupMenuPopup() {
  N1->setText(IsOpenVpnChosen() || DialUpHandle() != 0 ? QStringLiteral("&Disconnect")
                                                       : QStringLiteral("E&xit"));
}

void TfrmMainForm::TimerTimer() {
  int position = ProgressBar->value() + kProgressStep;
  if (position >= ProgressBar->maximum())
    position = 0;
  ProgressBar->setValue(position);
}

bool TfrmMainForm::TrayAvailable() const {
  return services_.trayAvailable ? services_.trayAvailable()
                                 : QSystemTrayIcon::isSystemTrayAvailable();
}

bool TfrmMainForm::TrayShownInWindow() const {
  return TrayIcon->isVisible() && !trayWasAvailable_;
}

bool TfrmMainForm::TunnelInUse() const {
  // The busy display runs exactly while the connecting look is on.
  return Timer->isActive() || TrayIcon->isVisible();
}

void TfrmMainForm::HideBehindTray() {
  trayWasAvailable_ = TrayAvailable();
  TrayIcon->setVisible(true);
  if (trayWasAvailable_)
    hide();
  else
    showMinimized();
  PresentTray();
}

void TfrmMainForm::BringBackFromTray() {
  TrayIcon->setVisible(false);
  notifications_->Withdraw();
  if (isMinimized())
    showNormal();
  else
    show();
  PresentTray();
}

void TfrmMainForm::FollowTray() {
  const bool available = TrayAvailable();
  if (available == trayWasAvailable_)
    return;
  trayWasAvailable_ = available;
  if (TrayIcon->isVisible()) {
    if (available)
      hide();
    else
      showMinimized();
  }
  PresentTray();
}

void TfrmMainForm::PresentTray() {
  const bool inWindow = TrayShownInWindow();
  const QString title = QString::fromStdString(services_.settings.serviceDomain);
  if (inWindow) {
    setWindowTitle(title + QStringLiteral(" - ") + trayBalloonText.section(u'\n', 0, 0));
    btnConnect->setText(QStringLiteral("&Disconnect"));
    // While the tunnel is up nothing it depends on may change: a protocol picked now would send
    // the disconnect to the wrong tunnel.
    SetInputControlsEnabled(false);
    btnConnect->setEnabled(true);
  } else {
    setWindowTitle(title);
    btnConnect->setText(QStringLiteral("Connect"));
    if (trayInWindow_)
      SetInputControlsEnabled(true);
  }
  trayInWindow_ = inWindow;
}

void TfrmMainForm::SetInputControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           edLogin, edPassword, lblLogin, lblPassword, lblProtocol, lblServer, cbSavePassword,
           cbCountry, cbProtocol, cbServer, lblCountry, btnConnect, cbUnmark})
    control->setEnabled(enabled);
  // The port list follows only while a real port is selected: "Auto", the one entry of the
  // dial-up protocols, stays as the selection cascade left it.
  if (cbPort->currentIndex() >= 0 && cbPort->currentText() != QStringView(kAutoPort))
    cbPort->setEnabled(enabled);
  lblPort->setEnabled(enabled);
}

void TfrmMainForm::ShowConnecting() {
  Timer->start();
  ProgressBar->show();
  SetInputControlsEnabled(false);
}

void TfrmMainForm::ShowIdle() {
  Timer->stop();
  ProgressBar->hide();
  SetInputControlsEnabled(true);
  if (trayInWindow_)
    PresentTray();
}

void TfrmMainForm::ShowBalloon(const QString& text) {
  trayBalloonText = text;
  TrayIcon->setToolTip(trayBalloonText);
  ShowBalloonHint();
}

void TfrmMainForm::ShowBalloonHint() {
  if (!trayWasAvailable_ && TrayIcon->isVisible()) {
    notifications_->Show(trayBalloonTitle, trayBalloonText);
    PresentTray();
  } else {
    TrayIcon->showMessage(trayBalloonTitle, trayBalloonText);
  }
  Q_EMIT balloonShown(trayBalloonText);
}

void TfrmMainForm::DialConnected() {
  ForgetPublicAddress();
  HideBehindTray();
  ShowIdle();
  ShowBalloon(QStringLiteral("Connected: ") + QString::fromStdU16String(dialUp.TunnelAddress()));
  TimerControl->start();
}

void TfrmMainForm::DialFailed(const QString& failure) {
  ShowIdle();
  Memo->appendPlainText(failure);
  services_.dialogs.ShowMessage(failure.toStdString());
}

bool TfrmMainForm::StartDial() {
  const RememberedSelection& chosen = Remembered();
  return dialUp.StartDial(chosen.selProtocol, chosen.selAddress, edLogin->text().toStdU16String(),
                          edPassword->text().toStdU16String());
}

void TfrmMainForm::TimerControlTimer() {
  if (dialUp.CheckDropped()) {
    // The address stays marked as shown, so that a click brings the window straight back; a
    // check still running answers for a tunnel that is gone.
    addressCheck_->TunnelChanged();
    ShowBalloon(QStringLiteral("Disconnect"));
    TimerControl->stop();
  }
}

void TfrmMainForm::HangUp() {
  dialUp.HangUp();
  ForgetPublicAddress();
}

}  // namespace quelin
