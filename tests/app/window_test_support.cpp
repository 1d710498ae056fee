/*
 * Builds the window as the program does, for tests. Start replaces any earlier window and its
 * saved settings over the same hive files, WaitForList polls for the server list that arrives in
 * the background, and Pick drives a combo box with arrow keys.
 */
#include "tests/app/window_test_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <utility>

#include "app/main_form_steps.h"

namespace quelin::testing {

void WiredWindow::ServeList(const std::string& list) {
  server.Script("/serverstxt.php", ScriptedResponse::Ok(list));
  settings.webHost = server.BaseUrl();
}

TfrmMainForm& WiredWindow::Start(IRas& ras, std::function<bool(TfrmMainForm&)> initializeOpenVpn,
                                 std::function<bool(TfrmMainForm&)> finishOpenVpn) {
  // The old window is destroyed before the saved settings its steps were given are replaced.
  window.reset();
  saved = std::make_unique<SavedSettings>(registry, *credentials, system.dialogs,
                                          settings.serviceDomain);
  MainFormServices services = system.Services();
  services.settings = settings;
  services.serversFolder = serversFolder;
  services.ras = ras;
  window = std::make_unique<TfrmMainForm>(
      services,
      MainFormSteps({*saved, *http, settings, system.dialogs, ras, std::move(initializeOpenVpn),
                     serverListCache, std::move(finishOpenVpn)}));
  window->show();
  return *window;
}

bool WiredWindow::WaitForList(std::size_t records) const {
  // Polls for up to ten seconds and gives false if the catalogue never reaches exactly `records`
  // servers.
  return QTest::qWaitFor([&] { return window->catalogue.size() == records; }, 10'000);
}

void Pick(QComboBox* list, const QString& text) {
  const int target = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  ASSERT_NE(target, -1) << text.toStdString();
  // Each key press moves one entry toward the target, so the handler runs for every index passed
  // on the way. A missing text fails the assertion, which returns before the loop starts.
  while (list->currentIndex() != target)
    QTest::keyClick(list, list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

}  // namespace quelin::testing
