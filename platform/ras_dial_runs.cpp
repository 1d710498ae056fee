/*
 * Hands each dial's reported steps to that dial's notifier on a thread of its own, one step at a
 * time, calling the notifier outside the lock. Start creates a Run and its worker, Report queues
 * steps, and Cancel marks a run ended and waits out a notifier busy on another thread.
 * TakeFinished gives up the threads of finished runs for joining, and Stop ends and joins them
 * all. Runs sit in a std::list, so a worker's reference to its Run stays valid while other runs
 * are added or erased.
 */
#include "platform/ras_dial_runs.h"

#include <utility>

namespace quelin {

RasDialRuns::RasDialRuns(std::mutex& mutex, std::condition_variable& changed)
    : mutex_(mutex), changed_(changed) {}

void RasDialRuns::Start(RasHandle handle, RasDialNotifier notifier, BeforeStep beforeStep) {
  Run& run = runs_.emplace_back();
  run.handle = handle;
  run.beforeStep = std::move(beforeStep);
  // The worker waits for the lock before it hands anything on, so its id is set first.
  run.worker = std::thread(
      [this, &run, notifier = std::move(notifier)]() mutable { HandOn(run, std::move(notifier)); });
  run.workerId = run.worker.get_id();
}

void RasDialRuns::Report(RasHandle handle, std::span<const RasDialStep> steps, bool last) {
  for (Run& run : runs_) {
    if (run.handle != handle || run.finished || run.cancelled)
      continue;
    run.steps.insert(run.steps.end(), steps.begin(), steps.end());
    run.last = run.last || last;
  }
  changed_.notify_all();
}

void RasDialRuns::Cancel(RasHandle handle, std::unique_lock<std::mutex>& lock) {
  for (Run& run : runs_) {
    if (run.handle != handle || run.finished)
      continue;
    run.cancelled = true;
    changed_.notify_all();
    // From inside the notifier this thread is the worker itself, the only one that clears
    // `notifying`: waiting here would never end.
    if (run.workerId != std::this_thread::get_id())
      changed_.wait(lock, [&] { return !run.notifying; });
  }
}

std::vector<std::thread> RasDialRuns::TakeFinished() {
  std::vector<std::thread> finished;
  for (auto run = runs_.begin(); run != runs_.end();) {
    if (run->finished) {
      // Only the thread object leaves the list; the caller joins it after releasing the lock,
      // since the worker reaches its end only with the lock free.
      finished.push_back(std::move(run->worker));
      run = runs_.erase(run);
    } else {
      ++run;
    }
  }
  return finished;
}

void RasDialRuns::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Run& run : runs_)
      workers.push_back(std::move(run.worker));
  }
  changed_.notify_all();
  for (std::thread& worker : workers)
    worker.join();
}

void RasDialRuns::HandOn(Run& run, RasDialNotifier notifier) {
  const std::function<bool()> ended = [&] { return Ended(run); };
  std::unique_lock lock(mutex_);
  for (;;) {
    // Also wakes on `last` with an empty queue, so a run ends once everything reported was handed
    // on.
    changed_.wait(lock, [&] { return Ended(run) || !run.steps.empty() || run.last; });
    if (Ended(run) || run.steps.empty())
      break;
    const RasDialStep step = run.steps.front();
    if (run.beforeStep && !run.beforeStep(lock, step, ended))
      break;
    run.steps.pop_front();
    run.notifying = true;
    lock.unlock();
    notifier(kWmRasDialEvent, step.state, step.error);
    lock.lock();
    run.notifying = false;
    changed_.notify_all();
    // The connected state or the first error is the last call the notifier gets, even if more
    // steps were reported behind it.
    if (step.error != 0 || step.state == kRasConnected)
      break;
  }
  // Released before the run counts as finished, so nothing it holds outlives the dial.
  lock.unlock();
  notifier = nullptr;
  lock.lock();
  run.finished = true;
  changed_.notify_all();
}

}  // namespace quelin
