/*
 * Turns each signal in kSignals into a one-byte write on a non-blocking pipe. A QSocketNotifier on
 * the read end then runs Drain from the message loop, which empties the pipe and calls onSignal_
 * once however many bytes were waiting. The handler finds the write end through the atomic
 * signalPipe, so only one object can be served.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quelin {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The one pipe the handler writes to; -1 while no object exists.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void OnSignal(int number) {
  // write can change errno, and the code the signal interrupted may be about to read it.
  const int savedErrno = errno;
  const int pipe = signalPipe.load();
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe already holds a pending wake-up, so a lost byte loses nothing.
  if (pipe >= 0) {
    [[maybe_unused]] const ssize_t written = write(pipe, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot create the signal pipe");
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  // The pipe is published before the handlers are installed, so a signal arriving in between
  // already finds it.
  signalPipe.store(writeEnd_);

  notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &action, &previous_[i]);
}

// The old handlers go back before signalPipe is cleared and the descriptors closed.
TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &previous_[i], nullptr);
  signalPipe.store(-1);
  delete notifier_;
  close(readEnd_);
  close(writeEnd_);
}

void TerminationSignals::Drain() {
  unsigned char bytes[64];
  // The read end is non-blocking, so the loop ends once the pipe is empty; three quick signals
  // give one call.
  while (read(readEnd_, bytes, sizeof bytes) > 0) {
  }
  onSignal_();
}

}  // namespace quelin
