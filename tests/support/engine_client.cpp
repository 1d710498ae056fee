// A client of the tests' own in a process of its own, for tests that kill the client:
//   engine_client <user hive> <machine hive> <profile file> <user name> <password>
// The engine's manager, set up from the hives, connects with the profile; every event it reports
// is printed as "event <n>" on a line of its own. It runs until it is killed.

#include <QCoreApplication>
#include <cstdio>

#include "openvpn/Openmanager.h"
#include "platform/registry_hive.h"
#include "tests/support/recording_dialogs.h"

namespace {

class PrintedEvents : public quelin::IOpenManagerNotify {
 public:
  void StateChanged(int event) override {
    std::printf("event %d\n", event);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);  // the manager's poll runs on its event loop
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: engine_client <user hive> <machine hive> <profile> <user> "
                 "<password>\n");
    return 2;
  }
  quelin::HiveRegistry registry(argv[1], argv[2], [](const std::string&) {});
  quelin::testing::RecordingDialogs dialogs;
  PrintedEvents events;
  quelin::TOpenManager manager(&events);
  if (!manager.Initialize(registry, dialogs))
    return 1;
  manager.Connect(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]),
                  QString::fromLocal8Bit(argv[3]));
  return application.exec();
}
