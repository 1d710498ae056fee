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
#include "openvpn/Openmanager.h"
#include "platform/dialogs.h"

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
};

// The steps of the creation and close sequences that belong to other parts of the client, run
// in the order of the members. An empty step is skipped.
struct MainFormHooks {
  using Step = std::function<void(TfrmMainForm&)>;
  // Creation, after the start lines and the administrator check.
  Step ReadParameters{};
  Step GetServerList{};
  Step FillProtocols{};
  // Close, after the drop watch has stopped and before the closing line.
  Step OpenManagerDisconnect{};
  Step HangUp{};
  Step ReleasePortProfiles{};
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
  // The public address has been added to the balloon; cleared when a tunnel ends.
  bool realIpAdded = false;

  // The OpenVPN manager's events: 0 the tunnel is up, 1 the run has ended.
  void StateChanged(int event) override;
  // The idle look: busy display off, input controls enabled.
  void ShowIdle();
  // Sets the balloon text and the hint to the same text, then shows the balloon.
  void ShowBalloon(const QString& text);

 Q_SIGNALS:
  // The close sequence has run: the program may end.
  void formClosed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void CreateSelection();
  void SetTabOrder();
  void FormCreate();
  void RunCreationSteps();
  void cbUnmarkClick();
  void OpenWebPage(const QString& path);
  void RunCloseStep(const MainFormHooks::Step& step);

  MainFormServices services_;
  MainFormHooks hooks_;
  bool closed_ = false;
  // The lists' adapters and the cascade; after `catalogue`, which it reads, so it goes first.
  struct Selection;
  std::unique_ptr<Selection> selection_;
};

}  // namespace quelin
