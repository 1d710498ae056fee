#pragma once
// The dial-up service played from a scenario (ras_scenario.h), for tests and demonstrations
// on machines without the real service. Safe to call from several threads at once: a dial
// reports its states on a thread of its own, as the real service does, and follows the contract
// of ras.h. What it holds and was asked can be read back, so that tests see what the client wrote.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/ras.h"
#include "platform/ras_dial_runs.h"
#include "platform/ras_scenario.h"

namespace quelin {

class SimulatedRas final : public IRas {
 public:
  explicit SimulatedRas(RasScenario scenario);
  // Stops the dials still reporting and waits for their threads.
  ~SimulatedRas() override;
  SimulatedRas(const SimulatedRas&) = delete;
  SimulatedRas& operator=(const SimulatedRas&) = delete;

  std::uint32_t EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                            std::size_t& count) override;
  std::uint32_t SetEntryProperties(std::u16string_view entryName, const RasEntry& entry) override;
  std::uint32_t SetCredentials(std::u16string_view entryName, const RasCredentials& credentials,
                               bool clear) override;
  std::uint32_t SetEntryDialParams(const RasDialParams& params, bool removePassword) override;
  std::uint32_t Dial(const RasDialParams& params, RasDialNotifier notifier,
                     std::atomic<RasHandle>& connection) override;
  std::uint32_t GetErrorString(std::uint32_t error, std::span<char16_t> room) override;
  std::uint32_t HangUp(RasHandle connection) override;
  std::uint32_t GetConnectStatus(RasHandle connection, RasConnStatus& status) override;
  std::uint32_t GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                  RasPppIp& info) override;
  std::uint32_t EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) override;

  // The phonebook and what is stored with its entries.
  std::optional<RasEntry> StoredEntry(std::u16string_view entryName) const;
  std::optional<RasCredentials> StoredCredentials(std::u16string_view entryName) const;
  std::optional<RasDialParams> StoredDialParams(std::u16string_view entryName) const;
  // Every operation called so far, in order.
  std::vector<RasOperation> Calls() const;

 private:
  // One connection: one the scenario has up at start, or one dialled.
  struct Link {
    enum class Phase { Dialling, Failed, Connected, Dropped, HungUp };
    std::u16string entryName;
    RasDevice device;
    Phase phase = Phase::Connected;
    std::uint32_t state = kRasConnected;
    std::uint32_t error = 0;
    bool dialled = false;
    std::chrono::steady_clock::time_point connectedAt{};
    std::uint32_t statusQueriesConnected = 0;
    std::uint32_t statusQueriesLeft = 0;  // after a hang-up
  };

  void Record(RasOperation operation);
  // Before a dial's step is reported: the scenario's pause, then the link takes the step's state.
  // False when the dial ended meanwhile.
  bool ReachStep(std::unique_lock<std::mutex>& lock, RasHandle handle, const RasDialStep& step,
                 const std::function<bool()>& ended);
  // Lets a dialled connection go down by itself as the scenario's drop says; `statusQuery`
  // counts the query being answered. False when the connection is gone.
  bool ApplyDrop(std::map<RasHandle, Link>::iterator link, bool statusQuery);

  const RasScenario scenario_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<RasHandle, Link> links_;
  RasDialRuns dials_{mutex_, changed_};
  std::map<std::u16string, RasEntry, std::less<>> entries_;
  std::map<std::u16string, RasCredentials, std::less<>> credentials_;
  std::map<std::u16string, RasDialParams, std::less<>> dialParams_;
  std::vector<RasOperation> calls_;
  RasHandle nextHandle_ = 1;
};

}  // namespace quelin
