/*
 * Plays a RasScenario as the dial-up service. The constructor turns each listed connection into a
 * link with its own handle. Every operation takes mutex_, records itself in calls_ and returns the
 * scenario's forced error for it when there is one, before any other check. Dial adds a Dialling
 * link and gives the steps to dials_, whose callback ReachStep advances that link. Status,
 * projection and enumeration queries apply the drop and hang-up rules to a link when they read it.
 */
#include "platform/ras_simulated.h"

#include <thread>
#include <utility>

namespace quelin {
namespace {

using Clock = std::chrono::steady_clock;

// Used when errorTexts has no text for the code: 42 gives "Dial-up service error 42". The digits
// are ASCII, so widening each char to char16_t is exact.
std::u16string FallbackErrorText(std::uint32_t error) {
  const std::string number = std::to_string(error);
  return u"Dial-up service error " + std::u16string(number.begin(), number.end());
}

// A copy is returned, so the value outlives the lock that guarded the map.
template <typename Map>
std::optional<typename Map::mapped_type> Find(const Map& map, std::u16string_view key) {
  const auto found = map.find(key);
  if (found == map.end())
    return std::nullopt;
  return found->second;
}

}  // namespace

// Handles come from nextHandle_ in scenario order, so listed connections take the first handles
// and dialled ones follow.
SimulatedRas::SimulatedRas(RasScenario scenario) : scenario_(std::move(scenario)) {
  for (const RasScenarioConnection& up : scenario_.connections) {
    Link link;
    link.entryName = up.entryName;
    link.device = up.device;
    link.state = up.state;
    links_.emplace(nextHandle_++, std::move(link));
  }
}

// dials_ is stopped first, because its step callbacks capture this and reach links_ and changed_
// through ReachStep.
SimulatedRas::~SimulatedRas() {
  dials_.Stop();
}

// Every caller holds mutex_, so calls_ keeps the order in which calls took the lock.
void SimulatedRas::Record(RasOperation operation) {
  calls_.push_back(operation);
}

// The outputs are reset before the lock, so every failure leaves them empty. count still gives the
// needed size when capacity is short: three devices with capacity 2 return kRasBufferTooSmall,
// count 3 and an empty out.
std::uint32_t SimulatedRas::EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                                        std::size_t& count) {
  out.clear();
  count = 0;
  std::lock_guard lock(mutex_);
  Record(RasOperation::EnumDevices);
  if (auto forced = scenario_.ForcedError(RasOperation::EnumDevices))
    return *forced;
  count = scenario_.devices.size();
  if (count > capacity)
    return kRasBufferTooSmall;
  out = scenario_.devices;
  return kRasSuccess;
}

// A name must have 1 to kRasMaxEntryName units. A later call with the same name replaces the
// stored entry, and SetCredentials, SetEntryDialParams and Dial all look entries up here.
std::uint32_t SimulatedRas::SetEntryProperties(std::u16string_view entryName,
                                               const RasEntry& entry) {
  std::lock_guard lock(mutex_);
  Record(RasOperation::SetEntryProperties);
  if (auto forced = scenario_.ForcedError(RasOperation::SetEntryProperties))
    return *forced;
  if (entry.dwSize != kRasEntrySize)
    return kRasInvalidSize;
  if (entryName.empty() || entryName.size() > kRasMaxEntryName)
    return kErrorInvalidName;
  entries_.insert_or_assign(std::u16string(entryName), entry);
  return kRasSuccess;
}

std::uint32_t SimulatedRas::SetCredentials(std::u16string_view entryName,
                                           const RasCredentials& credentials, bool clear) {
  std::lock_guard lock(mutex_);
  Record(RasOperation::SetCredentials);
  if (auto forced = scenario_.ForcedError(RasOperation::SetCredentials))
    return *forced;
  if (credentials.dwSize != kRasCredentialsSize)
    return kRasInvalidSize;
  if (!entries_.contains(entryName))
    return kRasCannotFindEntry;
  RasCredentials& stored = credentials_[std::u16string(entryName)];
  stored.dwSize = kRasCredentialsSize;
  // Only fields whose bit is in the given mask are touched, so separate calls merge: a user name
  // stored first and a password later are both kept. With clear set, the field is zeroed and its
  // bit dropped.
  const auto keep = [&](std::uint32_t bit, auto& field, const auto& given) {
    if ((credentials.dwMask & bit) == 0)
      return;
    if (clear) {
      field.fill(u'\0');
      stored.dwMask &= ~bit;
    } else {
      field = given;
      // Both shared bits are cleared before the given one is copied, so a key passed after a
      // password moves the stored mask from password to key.
      stored.dwMask = (stored.dwMask & ~bit) | (credentials.dwMask & bit);
    }
  };
  keep(kRascmUserName, stored.szUserName, credentials.szUserName);
  keep(kRascmDomain, stored.szDomain, credentials.szDomain);
  // The key and the password share the field; the mask says which one it holds.
  keep(kRascmPassword | kRascmPreSharedKey, stored.szPassword, credentials.szPassword);
  return kRasSuccess;
}

std::uint32_t SimulatedRas::SetEntryDialParams(const RasDialParams& params, bool removePassword) {
  std::lock_guard lock(mutex_);
  Record(RasOperation::SetEntryDialParams);
  if (auto forced = scenario_.ForcedError(RasOperation::SetEntryDialParams))
    return *forced;
  if (params.dwSize != kRasDialParamsSize)
    return kRasInvalidSize;
  const std::u16string_view name = RasTextView<kRasMaxEntryName>(params.szEntryName);
  if (!entries_.contains(name))
    return kRasCannotFindEntry;
  RasDialParams stored = params;
  if (removePassword)
    stored.szPassword.fill(u'\0');
  dialParams_.insert_or_assign(std::u16string(name), stored);
  return kRasSuccess;
}

std::uint32_t SimulatedRas::Dial(const RasDialParams& params, RasDialNotifier notifier,
                                 std::atomic<RasHandle>& connection) {
  // Threads of ended dials are collected under the lock and joined only after the locked block
  // closes, so the join never waits while mutex_ is held.
  std::vector<std::thread> finished;
  std::uint32_t result = kRasSuccess;
  {
    std::lock_guard lock(mutex_);
    Record(RasOperation::Dial);
    finished = dials_.TakeFinished();
    const auto entry = entries_.find(RasTextView<kRasMaxEntryName>(params.szEntryName));
    if (auto forced = scenario_.ForcedError(RasOperation::Dial)) {
      // As the real service may: a handle comes back although the dial never started.
      connection.store(nextHandle_++);
      result = *forced;
    } else if (params.dwSize != kRasDialParamsSize) {
      result = kRasInvalidSize;
    } else if (entry == entries_.end()) {
      result = kRasCannotFindEntry;
    } else if (!notifier) {
      result = kErrorInvalidParameter;
    } else {
      // Only a dial that passes every check gets a link: Dialling, state 0, and marked dialled, so
      // drop rules apply to it but not to scenario connections.
      const RasHandle handle = nextHandle_++;
      Link link;
      link.entryName = entry->first;
      link.device = {std::u16string(RasTextView<kRasMaxDeviceType>(entry->second.szDeviceType)),
                     std::u16string(RasTextView<kRasMaxDeviceName>(entry->second.szDeviceName))};
      link.phase = Link::Phase::Dialling;
      link.state = 0;
      link.dialled = true;
      links_.emplace(handle, std::move(link));
      connection.store(handle);
      dials_.Start(handle, std::move(notifier),
                   [this, handle](std::unique_lock<std::mutex>& lock, const RasDialStep& step,
                                  const std::function<bool()>& ended) {
                     return ReachStep(lock, handle, step, ended);
                   });
      // A scenario without dial lines connects in a single step with no error.
      std::vector<RasDialStep> steps = scenario_.dialSteps;
      if (steps.empty())
        steps.push_back({kRasConnected, 0});
      dials_.Report(handle, steps, true);
    }
  }
  for (std::thread& worker : finished)
    worker.join();
  return result;
}

// Waits dialStepDelay with the lock released and wakes early once ended() is true. It returns
// false when the dial has ended or the link has been erased meanwhile. An error step sets Failed;
// a connected step sets Connected and the time that drops in seconds count from. Any other step
// changes only the state.
bool SimulatedRas::ReachStep(std::unique_lock<std::mutex>& lock, RasHandle handle,
                             const RasDialStep& step, const std::function<bool()>& ended) {
  changed_.wait_for(lock, scenario_.dialStepDelay, ended);
  const auto link = links_.find(handle);
  if (ended() || link == links_.end())
    return false;
  link->second.state = step.state;
  if (step.error != 0) {
    link->second.phase = Link::Phase::Failed;
    link->second.error = step.error;
  } else if (step.state == kRasConnected) {
    link->second.phase = Link::Phase::Connected;
    link->second.connectedAt = Clock::now();
  }
  return true;
}

// Only calls_ is written under the lock. The rest reads scenario_, which nothing in this class
// changes after construction.
std::uint32_t SimulatedRas::GetErrorString(std::uint32_t error, std::span<char16_t> room) {
  {
    std::lock_guard lock(mutex_);
    Record(RasOperation::GetErrorString);
  }
  if (auto forced = scenario_.ForcedError(RasOperation::GetErrorString))
    return *forced;
  const auto known = scenario_.errorTexts.find(error);
  const std::u16string text =
      known != scenario_.errorTexts.end() ? known->second : FallbackErrorText(error);
  return CopyErrorText(text, room);
}

// A second hang-up still returns success but does not restart the countdown of status queries.
// dials_.Cancel runs on every successful call, with the lock passed in.
std::uint32_t SimulatedRas::HangUp(RasHandle connection) {
  std::unique_lock lock(mutex_);
  Record(RasOperation::HangUp);
  if (auto forced = scenario_.ForcedError(RasOperation::HangUp))
    return *forced;
  const auto link = links_.find(connection);
  if (link == links_.end())
    return kErrorInvalidHandle;
  if (link->second.phase != Link::Phase::HungUp) {
    link->second.phase = Link::Phase::HungUp;
    link->second.state = kRasDisconnected;
    link->second.statusQueriesLeft = scenario_.hangUp.statusQueriesBeforeGone;
  }
  dials_.Cancel(connection, lock);
  return kRasSuccess;
}

// Only dialled links in phase Connected are affected, and only when the scenario has a drop. With
// queries as the unit, the check comes before the increment: with after 2, the first two status
// queries see Connected and the third sees the drop. The result is false only when a Gone drop
// erased the link, and the iterator is invalid after that.
bool SimulatedRas::ApplyDrop(std::map<RasHandle, Link>::iterator link, bool statusQuery) {
  Link& up = link->second;
  if (!up.dialled || up.phase != Link::Phase::Connected || !scenario_.drop)
    return true;
  const RasDrop& drop = *scenario_.drop;
  bool down = false;
  if (drop.unit == RasDrop::Unit::Seconds) {
    down = Clock::now() - up.connectedAt >= std::chrono::seconds(drop.after);
  } else if (statusQuery) {
    down = up.statusQueriesConnected >= drop.after;
    ++up.statusQueriesConnected;
  }
  if (!down)
    return true;
  if (drop.outcome == RasDrop::Outcome::Gone) {
    links_.erase(link);
    return false;
  }
  up.phase = Link::Phase::Dropped;
  up.state = kRasDisconnected;
  return true;
}

std::uint32_t SimulatedRas::GetConnectStatus(RasHandle connection, RasConnStatus& status) {
  std::lock_guard lock(mutex_);
  Record(RasOperation::GetConnectStatus);
  if (auto forced = scenario_.ForcedError(RasOperation::GetConnectStatus))
    return *forced;
  if (status.dwSize != kRasConnStatusSize)
    return kRasInvalidSize;
  const auto link = links_.find(connection);
  if (link == links_.end() || !ApplyDrop(link, true))
    return kErrorInvalidHandle;
  Link& up = link->second;
  // A hung-up link allows statusQueriesLeft more queries that report Disconnected, and is then
  // erased. With hangup after 1 queries, the second query after HangUp returns
  // kErrorInvalidHandle; with the default of 0 the first one does.
  if (up.phase == Link::Phase::HungUp && !scenario_.hangUp.never) {
    if (up.statusQueriesLeft == 0) {
      links_.erase(link);
      return kErrorInvalidHandle;
    }
    --up.statusQueriesLeft;
  }
  status.rasconnstate = up.state;
  status.dwError = up.error;
  SetRasText<kRasMaxDeviceType>(status.szDeviceType, up.device.deviceType);
  SetRasText<kRasMaxDeviceName>(status.szDeviceName, up.device.deviceName);
  return kRasSuccess;
}

std::uint32_t SimulatedRas::GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                              RasPppIp& info) {
  std::lock_guard lock(mutex_);
  Record(RasOperation::GetProjectionInfo);
  if (auto forced = scenario_.ForcedError(RasOperation::GetProjectionInfo))
    return *forced;
  if (info.dwSize != kRasPppIpSize)
    return kRasInvalidSize;
  // Only the PPP IP projection is served, and only for a link still Connected after the drop
  // rules.
  if (projection != kRaspPppIp)
    return kErrorInvalidParameter;
  const auto link = links_.find(connection);
  if (link == links_.end() || !ApplyDrop(link, false) ||
      link->second.phase != Link::Phase::Connected) {
    return kErrorInvalidHandle;
  }
  if (scenario_.tunnelAddress.empty())
    return kRasProtocolNotConfigured;
  info.dwError = 0;
  SetRasText<kRasMaxIpAddress>(info.szIpAddress, scenario_.tunnelAddress);
  return kRasSuccess;
}

std::uint32_t SimulatedRas::EnumConnections(std::size_t capacity, std::vector<RasConnection>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  Record(RasOperation::EnumConnections);
  if (auto forced = scenario_.ForcedError(RasOperation::EnumConnections))
    return *forced;
  std::vector<RasConnection> up;
  // next is taken first, because ApplyDrop may erase link.
  for (auto link = links_.begin(); link != links_.end();) {
    const auto next = std::next(link);
    if (ApplyDrop(link, false) && link->second.phase == Link::Phase::Connected) {
      up.push_back({link->first, link->second.entryName, link->second.device.deviceType,
                    link->second.device.deviceName});
    }
    link = next;
  }
  // A short buffer leaves out empty and reports no count, unlike EnumDevices.
  if (up.size() > capacity)
    return kRasBufferTooSmall;
  out = std::move(up);
  return kRasSuccess;
}

// These readers copy stored values under the lock and are empty when nothing was written for the
// name.
std::optional<RasEntry> SimulatedRas::StoredEntry(std::u16string_view entryName) const {
  std::lock_guard lock(mutex_);
  return Find(entries_, entryName);
}

std::optional<RasCredentials> SimulatedRas::StoredCredentials(std::u16string_view entryName) const {
  std::lock_guard lock(mutex_);
  return Find(credentials_, entryName);
}

std::optional<RasDialParams> SimulatedRas::StoredDialParams(std::u16string_view entryName) const {
  std::lock_guard lock(mutex_);
  return Find(dialParams_, entryName);
}

std::vector<RasOperation> SimulatedRas::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quelin
