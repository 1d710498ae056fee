#pragma once
// The client's one window: its controls, the creation sequence that runs before it is shown and
// the close sequence that takes every tunnel down before the program ends.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "catalogue/profile_port.h"
#include "catalogue/selection_cascade.h"
#include "catalogue/server.h"
#include "catalogue/service_settings.h"
#include "dialup/dial_up.h"
#include "openvpn/Openmanager.h"
#include "platform/dialogs.h"
#include "platform/http.h"
#include "platform/ras.h"
#include "platform/ras_none.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace quelin {

class DesktopNotifications;
class PublicAddressCheck;
class TfrmMainForm;
class WebLabel;

// What the window asks of the system; each can be swapped so that tests choose the answers.
struct MainFormServices {
  IDialogs& dialogs;
  ServiceSettings settings;
  std::function<bool()> isAdministrator;
  // Writes the description into a buffer of `size` units; false when there is none.
  std::function<bool(char16_t* buffer, std::size_t size)> describeSystem;
  // Opens a page in the user's browser; false when no browser took it.
  std::function<bool(const QUrl&)> openUrl;
  // Where the OpenVPN profiles lie, whose transport and port fill the port list.
  std::filesystem::path serversFolder = ServersFolder();
  // The public-address check's HTTP client. Empty: the window makes its own.
  std::shared_ptr<IHttp> http{};
  // Whether the desktop has a notification area to hold the tray icon. Empty: Qt is asked.
  std::function<bool()> trayAvailable{};
  // The dial-up service that PPTP and L2TP dial through; it must outlive the window.
  std::reference_wrapper<IRas> ras = NoDialUpService();
};

// The steps of the creation and close sequences and of the connect commands that belong to other
// parts of the client, run in the order of the members. An empty step is skipped, but for the
// three dial-up steps, which then fall to the window's own dial-up tunnel (dialUp).
struct MainFormHooks {
  using Step = std::function<void(TfrmMainForm&)>;
  // Creation, after the start lines and the administrator check.
  Step ReadParameters{};
  Step GetServerList{};
  Step FillProtocols{};
  // Once, after the window is first on screen (its first exposure has been painted): the start's
  // work that need not keep the window from appearing.
  Step AfterShown{};
  // Close, after the drop watch has stopped and before the closing line. HangUp is also the tray
  // menu's command for the dial-up protocols; empty: the window's HangUp.
  Step OpenManagerDisconnect{};
  Step HangUp{};
  Step ReleasePortProfiles{};
  // Connect: saves the user's choices before a start.
  Step WriteParameters{};
  // Whether the client's own dial-up connection is up; may throw. Empty: none is.
  std::function<bool()> TestConnection{};
  // Starts a dial-up connection with the window's choices and credentials; true when the dial
  // has begun. Empty: the window's StartDial.
  std::function<bool(TfrmMainForm&)> StartDial{};
  // The dial-up connection handle (hRasConn), read once per use. Empty: dialUp.hRasConn.
  std::function<RasHandle()> DialUpHandle{};
};

class TfrmMainForm : public QDialog, public IOpenManagerNotify {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 232;
  static constexpr int kClientHeight = 409;
  static constexpr std::size_t kSystemDescriptionSize = 4096;

  // Builds the controls, then runs the creation sequence (FormCreate). The window is not shown.
  TfrmMainForm(MainFormServices services, MainFormHooks hooks, QWidget* parent = nullptr);
  ~TfrmMainForm() override;

  // Runs the close sequence once and lets the window close; later calls do nothing.
  void FormClose();
  bool IsClosed() const { return closed_; }

  // The first member, so that it exists before anything the creation sequence runs and goes last.
  TOpenManager openManager{this};

  // Controls, named as the window declares them; the handlers of other parts reach them here.
  QLabel* Image1;
  QLabel* Label1;
  QLabel* lblVersion;
  QLabel* lblLogin;
  QLineEdit* edLogin;
  QLabel* lblPassword;
  QLineEdit* edPassword;
  QCheckBox* cbSavePassword;
  QCheckBox* cbUnmark;
  QLabel* lblProtocol;
  QComboBox* cbProtocol;
  QLabel* lblPort;
  QComboBox* cbPort;
  QLabel* lblCountry;
  QComboBox* cbCountry;
  QLabel* lblServer;
  QComboBox* cbServer;
  WebLabel* linkForgetPassword;
  WebLabel* sWebLabel1;
  WebLabel* linkSupport;
  QProgressBar* ProgressBar;
  QPushButton* btnConnect;
  QPlainTextEdit* Memo;

  QSystemTrayIcon* TrayIcon;
  QMenu* PopupMenu;
  QAction* N1;
  QTimer* Timer;
  QTimer* TimerControl;

  // The tray balloon's texts; QSystemTrayIcon keeps none of its own.
  QString trayBalloonTitle;
  QString trayBalloonText;

  // The servers loaded at start; empty until the server list step has run.
  ServerCatalogue catalogue;
  // The selection cascade over the four drop-down lists. It alone keeps the remembered selection
  // (selProtocol, selCountry, selServer, selPort, selAddress) that the settings save and restore.
  SelectionCascade& Cascade();
  RememberedSelection& Remembered() { return Cascade().Remembered(); }
  // The protocol list as the protocol fill adds to it.
  IChoiceList& ProtocolChoices();

  // The lists' change handlers, run when the user picks an entry.
  void cbProtocolChange();
  void cbCountryChange();
  void cbServerChange();
  void cbPortChange();

  // Set when the current OpenVPN run reached the tunnel; decides what its end shows.
  bool wasConnected = false;
  // The public address has been added to the balloon; cleared when a tunnel comes up or is
  // taken down.
  bool realIpAdded = false;

  // The OpenVPN manager's events (OpenManagerEvent). A run that ends before the tunnel was up
  // shows the credentials message only when openvpn refused them, no message when the engine has
  // already said why, and otherwise where openvpn's own words are.
  void StateChanged(int event) override;

  // Connect: starts a tunnel with the chosen protocol, server and credentials.
  void btnConnectClick();
  // The tray menu's command: stops the tunnel of the chosen protocol and brings the window back.
  void N1Click();

  // The tray icon's click: adds the public address to the balloon once per tunnel, then shows
  // the balloon, or brings the window back when no tunnel is up.
  void TrayIconClick();
  // Captions the menu's item before the menu opens.
  void PopupMenuPopup();
  // Every 20 ms of the connecting look: moves the busy display on.
  void TimerTimer();

  // Hides the window and shows the tray icon, as when a tunnel has come up. Without a
  // notification area the window stays reachable instead: minimised, with the tunnel in its
  // title and the menu's command on its button.
  void HideBehindTray();
  // Hides the tray icon and shows the window again.
  void BringBackFromTray();
  // Whether the tray icon's place is taken by the window itself: the icon is up, but the desktop
  // has no notification area.
  bool TrayShownInWindow() const;
  // A tunnel is being started or is up, or its end has yet to be taken note of at the tray icon:
  // the choices it was started with must stay as they are.
  bool TunnelInUse() const;

  // The connecting look: busy display sweeping, input controls disabled.
  void ShowConnecting();
  // The idle look: busy display off, input controls enabled.
  void ShowIdle();
  // Sets the balloon text and the hint to the same text, then shows the balloon.
  void ShowBalloon(const QString& text);
  // Shows the balloon with its current text: over the tray icon, or as a desktop notification
  // when there is no notification area.
  void ShowBalloonHint();

  // The dial-up tunnel's two ends, run on the window's thread once the dial has reported them:
  // hidden behind the tray with the tunnel address, or idle with the failure shown.
  void DialConnected();
  void DialFailed(const QString& failure);
  // Dials with the chosen protocol and server and the typed credentials; true when the dial
  // has begun.
  bool StartDial();
  // Takes the dial-up connection down, if there is one, and forgets the public address shown.
  void HangUp();
  // Every second while a dial-up tunnel is up: notices when it has gone.
  void TimerControlTimer();

 Q_SIGNALS:
  // The close sequence has run: the program may end.
  void formClosed();
  // A balloon went out, over the tray icon or as a desktop notification.
  void balloonShown(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateSelection();
  void SetTabOrder();
  void FormCreate();
  void RunCreationSteps();
  void cbUnmarkClick();
  void OpenWebPage(const QString& path);
  void RunCloseStep(const MainFormHooks::Step& step);
  void SetInputControlsEnabled(bool enabled);
  bool IsOpenVpnChosen();
  RasHandle DialUpHandle() const;
  void btnConnectPressed();
  void PublicAddressAnswered(const HttpResponse& response, bool current);
  // A tunnel has come up or is taken down: its public address is yet to be asked for.
  void ForgetPublicAddress();
  void FinishTrayClick();
  bool TrayAvailable() const;
  void FollowTray();
  void PresentTray();

  MainFormServices services_;
  MainFormHooks hooks_;
  bool closed_ = false;
  // The AfterShown step has yet to be started.
  bool afterShownPending_ = true;
  // What the tray watch saw last; a change moves the tunnel between tray and window.
  bool trayWasAvailable_ = true;
  // The window's own controls stand in for the tray: inputs locked, button disconnects.
  bool trayInWindow_ = false;
  // The menu's command is running: the window comes back at its end, whatever is reported on
  // the way.
  bool bringingBack_ = false;
  QTimer* trayWatch_ = nullptr;
  std::unique_ptr<DesktopNotifications> notifications_;
  // After services_, whose HTTP client its thread uses: it goes first and joins that thread.
  std::unique_ptr<PublicAddressCheck> addressCheck_;
  // The lists' adapters and the cascade; after `catalogue`, which it reads, so it goes first.
  struct Selection;
  std::unique_ptr<Selection> selection_;

 public:
  // The dial-up tunnel: StartDial, HangUp and hRasConn. After services_, which it is built from,
  // so that it goes first and no dial reports to a window being taken apart.
  TDialUp dialUp;
};

}  // namespace quelin
