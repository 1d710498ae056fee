// The client's OpenVPN path as an ordinary user runs it, for the helper's end-to-end test: the
// window's manager with the machine's real settings, driven over standard input and reporting on
// standard output, one word a line.
//   helper_e2e_client <user> <password> <profile>
// Prints "ready" once initialised, then "connected" and "disconnected" as the manager reports
// them, and every engine message as "message: <text>". Reads "connect", "disconnect" and "quit".

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

#include "diagnostics/Log.h"
#include "openvpn/Openmanager.h"
#include "platform/registry_hive.h"

namespace {

class PrintingDialogs : public quelin::IDialogs {
 public:
  void ShowMessage(const std::string& text) override { Print("message: " + text); }
  void ShowError(const std::string& message) override { Print("message: " + message); }
  int ShowBox(const std::string& text, const std::string&, unsigned) override {
    Print("message: " + text);
    return quelin::kIdNo;
  }
  bool AskYesNo(const std::string& text, const std::string&) override {
    Print("message: " + text);
    return false;
  }
  static void Print(const std::string& line) { std::cout << line << std::endl; }
};

class PrintingNotify : public quelin::IOpenManagerNotify {
 public:
  void StateChanged(int event) override {
    PrintingDialogs::Print(event == 0 ? "connected" : "disconnected");
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quelin;
  if (argc != 4) {
    std::fprintf(stderr, "Usage: %s USER PASSWORD PROFILE\n", argv[0]);
    return 2;
  }
  QCoreApplication application(argc, argv);
  CreateLogLock();
  const HivePaths hives = DefaultHivePaths();
  HiveRegistry registry(hives.user, hives.machine, {});
  PrintingDialogs dialogs;
  PrintingNotify notify;
  TOpenManager manager(&notify);
  if (!manager.Initialize(registry, dialogs))
    return 1;
  PrintingDialogs::Print("ready");

  const QString user = QString::fromLocal8Bit(argv[1]);
  const QString password = QString::fromLocal8Bit(argv[2]);
  const QString profile = QString::fromLocal8Bit(argv[3]);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string command;
    if (!std::getline(std::cin, command) || command == "quit") {
      input.setEnabled(false);
      manager.Shutdown(std::chrono::seconds(20));
      QCoreApplication::quit();
    } else if (command == "connect") {
      manager.Connect(user, password, profile);
    } else if (command == "disconnect") {
      manager.Disconnect();
    }
  });
  return QCoreApplication::exec();
}
