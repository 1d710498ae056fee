#pragma once
// The threads that hand a dial-up service's dial steps to the dials' notifiers, keeping the
// Threads contract of ras.h: one thread per dial, one call at a time in the order the steps were
// reported, nothing after the connected state or the first error, a hang-up that waits for a
// notifier running on another thread, the notifier released before its run counts as finished,
// every thread joined. A backend only says what its dial reached (Report) and, where it sets the
// pace itself, what happens before each step is handed on.
//
// It works under the backend's own mutex and condition variable, so that a step is taken in one
// piece with the backend's state that goes with it. Every member but Stop is called with that
// mutex held.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/ras.h"
#include "platform/ras_scenario.h"

namespace quelin {

class RasDialRuns {
 public:
  // Called on the run's thread, under the lock, before `step` goes to the notifier. It may wait
  // on the condition variable, waking when `ended()` turns true (a hang-up, Stop); false ends the
  // run without the step.
  using BeforeStep = std::function<bool(std::unique_lock<std::mutex>& lock, const RasDialStep& step,
                                        const std::function<bool()>& ended)>;

  RasDialRuns(std::mutex& mutex, std::condition_variable& changed);
  RasDialRuns(const RasDialRuns&) = delete;
  RasDialRuns& operator=(const RasDialRuns&) = delete;

  // Starts the thread of the dial `handle`; it reports nothing before the lock is released.
  void Start(RasHandle handle, RasDialNotifier notifier, BeforeStep beforeStep = {});
  // Adds steps the dial reached, to be handed on in order. `last`: nothing more will come, so
  // the run ends once these are handed on.
  void Report(RasHandle handle, std::span<const RasDialStep> steps, bool last = false);
  // A hang-up of `handle`: nothing more is handed on, and once this returns the notifier is not
  // running, unless this is called from inside it.
  void Cancel(RasHandle handle, std::unique_lock<std::mutex>& lock);
  // The threads of runs that have ended, to be joined once the lock is released.
  std::vector<std::thread> TakeFinished();
  // Without the lock: ends every run and joins its thread. Called before anything the notifiers
  // or BeforeStep use goes away.
  void Stop();

 private:
  struct Run {
    RasHandle handle = 0;
    BeforeStep beforeStep;
    std::deque<RasDialStep> steps;  // reported, not yet handed on
    bool last = false;
    bool cancelled = false;
    bool notifying = false;
    bool finished = false;
    std::thread worker;
    std::thread::id workerId;
  };

  void HandOn(Run& run, RasDialNotifier notifier);
  bool Ended(const Run& run) const { return stopping_ || run.cancelled; }

  std::mutex& mutex_;
  std::condition_variable& changed_;
  bool stopping_ = false;
  std::list<Run> runs_;
};

}  // namespace quelin
