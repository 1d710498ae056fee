#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread, so that a stop
// from outside closes the window the normal way and every tunnel is taken down. The handler only
// writes to a pipe; the call comes from the message loop.

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace quelin {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // At most one object at a time. Throws std::system_error when the pipe cannot be made.
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  // Puts the previous handlers back.
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void Drain();

  std::function<void()> onSignal_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3];
};

}  // namespace quelin
