#pragma once
// What the window tests share: the application object's recorded error display, window services
// whose answers a test sets, the window wired with its real start-up steps, and the child mode in
// which a copy of the test program runs the window in a folder of its own (the log file lives
// beside the executable).

#include <QString>
#include <QUrl>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fMainForm.h"
#include "app/saved_settings.h"
#include "catalogue/service_settings.h"
#include "platform/credential_store.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/ras.h"
#include "platform/registry_hive.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_requests.h"

class QComboBox;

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

  MainFormServices Services() { return Services(dialogs); }
  // The same with boxes shown through `shown` instead of recorded.
  MainFormServices Services(IDialogs& shown);
};

// The window as the program wires it: saved settings over hive files of the test's own, the real
// HTTP client and credential store, the start-up steps, and a local HTTP server that can serve the
// server list. A test sets the public members it needs before Start.
struct WiredWindow {
  // Serves `list` as the service's server list and points the settings at the server.
  void ServeList(const std::string& list);
  // One program start over the same hive files (the registry reads them at every call): fresh
  // saved settings and a shown window dialing through `ras`, which must outlive it.
  // `initializeOpenVpn` starts the engine; by default it is taken as ready. `finishOpenVpn`, when
  // given, is the engine's check left for after the window is shown.
  TfrmMainForm& Start(
      IRas& ras,
      std::function<bool(TfrmMainForm&)> initializeOpenVpn = [](TfrmMainForm&) { return true; },
      std::function<bool(TfrmMainForm&)> finishOpenVpn = {});
  // The list comes in the background, after the window has opened: waits until the catalogue
  // holds `records` servers.
  bool WaitForList(std::size_t records) const;

  TempDir hives;
  HiveRegistry registry{hives / "user.reg", hives / "machine.reg", [](const std::string&) {}};
  HttpServer server;
  ServiceSettings settings;
  FakeSystem system;
  std::filesystem::path serversFolder = ServersFolder();
  std::string serverListCache;  // empty: the downloaded list is kept nowhere
  std::unique_ptr<IHttp> http = CreateBuildHttp();
  std::unique_ptr<ICredentialStore> credentials = CreateSecretServiceStore();
  std::unique_ptr<SavedSettings> saved;
  std::unique_ptr<TfrmMainForm> window;
};

// As a user picks with the arrow keys: every step raises the list's handler.
void Pick(QComboBox* list, const QString& text);

// Child mode: the environment variable names what the child does; see window_child.cpp.
inline constexpr const char* kChildModeVariable = "QUELIN_WINDOW_TEST_CHILD";
int RunWindowChild(const std::string& mode);

}  // namespace quelin::testing
