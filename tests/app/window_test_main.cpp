// One application object for every case, with a recorded error display; or, when asked through
// the environment, the child mode instead of the tests.

#include <gtest/gtest.h>

#include <optional>

#include "app/quelin_application.h"
#include "tests/app/window_test_support.h"
#include "tests/support/log_capture.h"

namespace quelin::testing {

RecordingDialogs& ApplicationErrors() {
  static RecordingDialogs errors;
  return errors;
}

MainFormServices FakeSystem::Services(IDialogs& shown) {
  MainFormServices services{shown, ServiceSettings{}, [this] { return administrator; },
                            [this](char16_t* buffer, std::size_t size) {
                              if (description.empty() || size <= description.size())
                                return false;
                              std::copy(description.begin(), description.end(), buffer);
                              buffer[description.size()] = u'\0';
                              return true;
                            },
                            [this](const QUrl& page) {
                              openedPages.push_back(page);
                              return browserAccepts;
                            }};
  services.trayAvailable = [this] { return trayAvailable; };
  services.http = CreateBuildHttp();
  return services;
}

}  // namespace quelin::testing

int main(int argc, char** argv) {
  // Also when listed for the test runner, which sets no platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  quelin::QuelinApplication application(argc, argv, quelin::testing::ApplicationErrors());
  if (const QByteArray mode = qgetenv(quelin::testing::kChildModeVariable); !mode.isEmpty()) {
    return quelin::testing::RunWindowChild(mode.toStdString());
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Every window logs its start and close into log.txt beside the executable, which the other
  // test programs of this folder read: the whole run keeps out of their captures. Listing the
  // tests logs nothing and waits for no one.
  std::optional<quelin::testing::LogCapture> keepOut;
  if (!GTEST_FLAG_GET(list_tests))
    keepOut.emplace();
  return RUN_ALL_TESTS();
}
