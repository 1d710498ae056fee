#include "openvpn/process_control_runs.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/Log.h"
#include "openvpn/engine_options.h"
#include "openvpn/openvpn_start.h"

namespace quelin {

namespace {

constexpr std::chrono::milliseconds kWaitSlice{20};
// openvpn exits right after it closes its output; one that does not is not waited for longer.
constexpr std::chrono::seconds kExitBound{5};

struct RunSlot {
  bool claimed = false;
  // A stop came while no openvpn ran for the claimed slot.
  bool stopWithoutOpenVpn = false;
  std::shared_ptr<OpenVpnRun> run;
};

struct RunTable {
  std::mutex lock;
  std::condition_variable released;
  RunSlot slots[kMaxConnections];
};

struct EngineThread {
  std::thread thread;
  bool finished = false;
};

struct ThreadTable {
  std::mutex lock;
  std::condition_variable finished;
  // A list: a thread refers to its own entry, which must not move.
  std::list<EngineThread> threads;
};

// Never destroyed: a thread still stuck when the window closes may use them until the process
// ends.
RunTable& Runs() {
  static RunTable* const table = new RunTable;
  return *table;
}

ThreadTable& Threads() {
  static ThreadTable* const table = new ThreadTable;
  return *table;
}

std::atomic<bool> closing{false};

// Joins the threads that have finished; the caller holds the table's lock.
void JoinFinishedLocked(ThreadTable& table) {
  for (auto entry = table.threads.begin(); entry != table.threads.end();) {
    if (entry->finished) {
      entry->thread.join();
      entry = table.threads.erase(entry);
    } else {
      ++entry;
    }
  }
}

// Waits until every thread has finished or the deadline has passed; true when all have.
bool WaitForThreads(std::chrono::steady_clock::time_point deadline,
                    const std::function<void()>& whileWaiting) {
  ThreadTable& table = Threads();
  for (;;) {
    {
      std::unique_lock lock(table.lock);
      const auto sliceEnd = std::min(deadline, std::chrono::steady_clock::now() + kWaitSlice);
      const bool allFinished = table.finished.wait_until(lock, sliceEnd, [&table] {
        for (const EngineThread& entry : table.threads) {
          if (!entry.finished)
            return false;
        }
        return true;
      });
      if (allFinished)
        return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (whileWaiting)
      whileWaiting();
  }
}

void SignalEveryRun(int signal) {
  for (int connection = 0; connection < kMaxConnections; ++connection)
    SignalRun(connection, signal);
}

}  // namespace

bool ClaimRunSlot(int connection, std::chrono::milliseconds bound) {
  RunTable& table = Runs();
  std::unique_lock lock(table.lock);
  RunSlot& slot = table.slots[connection];
  if (!table.released.wait_for(lock, bound, [&slot] { return !slot.claimed; }))
    return false;
  slot.claimed = true;
  slot.stopWithoutOpenVpn = false;
  return true;
}

void SetCurrentRun(int connection, std::shared_ptr<OpenVpnRun> run) {
  RunTable& table = Runs();
  std::lock_guard lock(table.lock);
  table.slots[connection].run = std::move(run);
}

std::shared_ptr<OpenVpnRun> CurrentRun(int connection) {
  RunTable& table = Runs();
  std::lock_guard lock(table.lock);
  return table.slots[connection].run;
}

void ReleaseRunSlot(int connection) {
  RunTable& table = Runs();
  std::shared_ptr<OpenVpnRun> ended;  // let go of outside the lock
  {
    std::lock_guard lock(table.lock);
    ended = std::move(table.slots[connection].run);
    table.slots[connection].claimed = false;
  }
  table.released.notify_all();
}

bool SignalRun(int connection, int signal) {
  const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection);
  if (run && run->throughHelper && signal == SIGTERM) {
    std::lock_guard lock(run->endLock);
    run->endRequested = true;
    if (run->channel)
      run->channel->RequestEnd();
  }
  // The process descriptor reaches this child only, even once its id is reused.
  const bool signalled = run && run->process && run->process->Signal(signal);
  return signalled || (run && run->throughHelper && signal == SIGTERM);
}

void OpenVpnRun::SetChannel(std::unique_ptr<ManagementChannel> started) {
  std::lock_guard lock(endLock);
  channel = std::move(started);
  if (channel && endRequested)
    channel->RequestEnd();
}

bool MarkStopRequested(int connection) {
  EngineConnection& record = engineOptions.connections[connection];
  RunTable& table = Runs();
  std::lock_guard lock(table.lock);
  record.state = Disconnecting;
  if (record.exitEvent != 0)
    return true;
  table.slots[connection].stopWithoutOpenVpn = true;
  return false;
}

bool ClaimRestart(int connection) {
  EngineConnection& record = engineOptions.connections[connection];
  RunTable& table = Runs();
  std::lock_guard lock(table.lock);
  RunSlot& slot = table.slots[connection];
  if (record.restartPending == 1 && !slot.stopWithoutOpenVpn) {
    record.state = Connecting;
    return true;
  }
  record.state = Disconnected;
  return false;
}

void ReleaseRunResources(int connection) {
  EngineConnection& record = engineOptions.connections[connection];
  ClosePipe(record.inputWriter);
  ClosePipe(record.outputReader);
  record.exitEvent = 0;
  record.process = 0;
  const std::shared_ptr<OpenVpnRun> run = CurrentRun(connection);
  if (!run)
    return;
  if (run->process && !run->process->WaitForExit(kExitBound)) {
    WriteLog(u"OpenVPN still ran after its output had ended; it was killed.");
    run->process->Signal(SIGKILL);
    run->process->WaitForExit(kExitBound);
  }
  if (run->process && run->throughHelper && ReportHelperExit(run->process->ExitCode().value_or(0)))
    record.endExplained = 1;
  if (run->channel)
    run->channel->Stop();
  run->socketFolder.reset();
}

bool StartEngineThread(std::function<void()> body) {
  ThreadTable& table = Threads();
  std::lock_guard lock(table.lock);
  JoinFinishedLocked(table);
  EngineThread& entry = table.threads.emplace_back();
  try {
    // The lock is held until the thread is stored, so it cannot mark itself finished earlier.
    entry.thread = std::thread([&table, &entry, body = std::move(body)] {
      body();
      {
        std::lock_guard finishedLock(table.lock);
        entry.finished = true;
      }
      table.finished.notify_all();
    });
  } catch (const std::system_error&) {
    table.threads.pop_back();
    return false;
  }
  return true;
}

bool OpenVpnRunsClosing() {
  return closing.load();
}

bool JoinOpenVpnRuns(std::chrono::milliseconds bound, const std::function<void()>& whileWaiting) {
  closing.store(true);
  const auto start = std::chrono::steady_clock::now();
  // Also the runs that no stop has reached: one started again just before closing began.
  SignalEveryRun(SIGTERM);
  bool ended = WaitForThreads(start + bound * 3 / 4, whileWaiting);
  if (!ended) {
    SignalEveryRun(SIGKILL);
    ended = WaitForThreads(start + bound, whileWaiting);
  }
  {
    ThreadTable& table = Threads();
    std::lock_guard lock(table.lock);
    JoinFinishedLocked(table);
    ended = table.threads.empty();
  }
  if (!ended)
    WriteLog(
        u"OpenVPN: an engine thread did not end in time and is left to the end of the program.");
  // A thread left behind must not start openvpn again after the window is gone.
  closing.store(!ended);
  return ended;
}

}  // namespace quelin
