/*
 * Makes NetworkManager's VPN connections answer as a dial-up service. Impl opens a bus connection
 * of its own for an NmClient, which makes the calls, and for a watch on a separate thread, which
 * delivers VPN state changes, changes of NetworkManager's bus owner and secret requests. A link
 * maps each handle to its connection and active path. Dial records the link with its secrets
 * before asking for activation, then starts a RasDialRuns run that Apply feeds from the watch's
 * state changes. State changes that arrive before their active path is known wait in `unclaimed`,
 * and Dial replays them once Activate answers.
 */
#include "platform/ras_networkmanager.h"

#include <pwd.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/nm_bus_watch.h"
#include "platform/nm_client.h"
#include "platform/nm_connection_settings.h"
#include "platform/nm_dial_progress.h"
#include "platform/nm_vpn_plugins.h"
#include "platform/ras_dial_runs.h"

namespace quelin {
namespace {

// NMActiveConnectionState.
constexpr std::uint32_t kActivating = 1;
// EnumConnections lists only VPN activations in one of these two states.
constexpr std::uint32_t kActivated = 2;

// VPN state changes of connections not yet known are kept this many at most: those of an
// activation arrive within moments of its request.
constexpr std::size_t kUnclaimedLimit = 64;

// Uses the view's explicit size, so the text need not end with a null.
QString Text(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string U16(const QString& text) {
  return text.toStdU16String();
}

// A bus connection of this object's own: leaving it ends the secret agent with it.
QDBusConnection OpenBus(const std::string& address, QString& name) {
  // Each Impl gets a name of its own from the counter, since Qt hands back an existing connection
  // for a name already in use; the destructor disconnects by this name.
  static std::atomic<int> opened{0};
  name = QStringLiteral("quelin-networkmanager-%1").arg(opened++);
  return address.empty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                         : QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

}  // namespace

std::string DesktopUserName() {
  // 16384 bytes hold the strings of the passwd record; on error or with no entry, the numeric
  // effective user id stands as the name, e.g. "1000".
  std::vector<char> room(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, room.data(), room.size(), &found) != 0 || found == nullptr)
    return std::to_string(geteuid());
  return found->pw_name;
}

struct NetworkManagerRas::Impl {
  struct Link {
    // Dialling: steps still go to the notifier; Connected: the progress finished without the link
    // going down; HangingUp: Deactivate was asked for and the agent no longer answers for this
    // link.
    enum class Phase { Dialling, Connected, HangingUp };
    std::u16string entryName;
    RasDevice device;
    QString connectionPath;
    QString activePath;  // empty until NetworkManager took the activation
    Phase phase = Phase::Dialling;
    // Turns each VPN state and reason into the steps Apply reports; State() is the dial state
    // GetConnectStatus answers.
    NmDialProgress progress;
    std::uint32_t state = 0;
    // What the secret agent answers for this connection while the link lasts.
    std::optional<NmSettings> secrets;
  };

  // A VPN state change kept in `unclaimed` until Dial learns which active path is its own.
  struct VpnSignal {
    QString path;
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
  };

  explicit Impl(NetworkManagerRasOptions rasOptions);
  ~Impl();

  // Each call asks FindNmVpnPlugins with the configured folders; no list is kept here.
  std::vector<NmVpnPlugin> Plugins() const { return FindNmVpnPlugins(options.pluginFolders); }
  RasDevice DeviceFor(const QString& serviceType) const;
  std::uint32_t FindEntry(std::u16string_view entryName,
                          std::optional<NmClient::Connection>& found);

  // Under the lock.
  std::map<RasHandle, Link>::iterator FindActive(const QString& path);
  void Apply(std::map<RasHandle, Link>::iterator link, std::uint32_t state, std::uint32_t reason);
  void EndAll(std::uint32_t error);

  // On the watch's thread.
  void OnVpnState(const QString& path, std::uint32_t state, std::uint32_t reason);
  void OnOwnerChanged(const QString& owner);
  std::optional<NmSettings> SecretsFor(const QString& sender, const QString& connectionPath);

  const NetworkManagerRasOptions options;
  const QString user = QString::fromStdString(DesktopUserName());
  QString busName;
  QDBusConnection bus;
  NmClient client;

  std::mutex mutex;
  std::condition_variable changed;
  QString nmOwner;  // NetworkManager's unique bus name, the only sender the agent answers
  std::map<RasHandle, Link> links;
  // Shares the mutex and condition variable with Impl, so a step is queued under the same lock
  // that guards `links`.
  RasDialRuns dials{mutex, changed};
  std::deque<VpnSignal> unclaimed;
  // std::less<> lets Dial look a key up by the u16string_view it has, without building a string.
  std::map<std::u16string, QString, std::less<>> presharedKeys;
  // Handles count up from 1 and are shared by dials and by connections first seen in
  // EnumConnections.
  RasHandle nextHandle = 1;

  // Runs the watch and its event loop. The watch is made and destroyed on that thread itself, and
  // its start is handed back through `mutex`: no object crosses between threads through Qt's
  // event queue, whose locks a thread checker cannot see.
  std::unique_ptr<QThread> watchThread;
  bool watching = false;  // under `mutex`
};

NetworkManagerRas::Impl::Impl(NetworkManagerRasOptions rasOptions)
    : options(std::move(rasOptions)),
      bus(OpenBus(options.busAddress, busName)),
      client(bus, options.callTimeout, options.notice) {
  // Each callback runs on the watch's thread and takes `mutex` itself.
  NmBusEvents events{[this](const QString& path, std::uint32_t state, std::uint32_t reason) {
                       OnVpnState(path, state, reason);
                     },
                     [this](const QString& owner) { OnOwnerChanged(owner); },
                     [this](const QString& sender, const QString& connectionPath) {
                       return SecretsFor(sender, connectionPath);
                     }};
  // The watch lives on that thread's stack, so it is made and destroyed there; the event loop
  // keeps it alive until quit.
  watchThread.reset(QThread::create([this, events = std::move(events)]() mutable {
    NmBusWatch watch(bus, std::move(events));
    {
      const std::lock_guard lock(mutex);
      watching = true;
      changed.notify_all();
    }
    QEventLoop().exec();  // until the destructor's quit
  }));
  watchThread->setObjectName(QStringLiteral("NetworkManager watch"));
  watchThread->start();
  {
    std::unique_lock lock(mutex);
    // Waits until the watch exists, so the owner query and agent registration below happen only
    // once owner changes are being watched.
    changed.wait(lock, [this] { return watching; });
  }
  // A bus call, made without the lock; the owner is empty while NetworkManager is not running, and
  // then no agent is registered until OnOwnerChanged sees it start.
  const QString owner = client.Owner();
  {
    std::lock_guard lock(mutex);
    nmOwner = owner;
  }
  if (!owner.isEmpty())
    client.RegisterSecretAgent();
}

NetworkManagerRas::Impl::~Impl() {
  // Runs are joined first, then the watch thread ends, and the bus goes last, since both the
  // client and the watch use it.
  dials.Stop();
  watchThread->quit();
  watchThread->wait();
  // The watch's last changes were made under the lock; taking it once more hands them over to
  // this thread in a way ThreadSanitizer sees (it cannot see QThread::wait's).
  { std::lock_guard lock(mutex); }
  QDBusConnection::disconnectFromBus(busName);
}

RasDevice NetworkManagerRas::Impl::DeviceFor(const QString& serviceType) const {
  for (const NmVpnPlugin& plugin : Plugins()) {
    if (QString::fromStdString(plugin.serviceType) == serviceType)
      return NmVpnDevice(plugin);
  }
  // No installed plugin has this service type: the device is type "vpn", named by the service
  // type's last dot-separated part, e.g. "org.freedesktop.NetworkManager.pptp" gives "pptp".
  return {u"vpn", U16(serviceType.section(QLatin1Char('.'), -1))};
}

std::uint32_t NetworkManagerRas::Impl::FindEntry(std::u16string_view entryName,
                                                 std::optional<NmClient::Connection>& found) {
  // The name is refused before any bus call when it is empty or longer than kRasMaxEntryName.
  if (entryName.empty() || entryName.size() > kRasMaxEntryName)
    return kErrorInvalidName;
  // A failure of the lookup is returned as is; the search is made with the desktop user.
  if (const std::uint32_t result = client.FindOwnConnection(Text(entryName), user, found))
    return result;
  return found ? kRasSuccess : kRasCannotFindEntry;
}

std::map<RasHandle, NetworkManagerRas::Impl::Link>::iterator NetworkManagerRas::Impl::FindActive(
    const QString& path) {
  return std::find_if(links.begin(), links.end(),
                      [&](const auto& link) { return link.second.activePath == path; });
}

void NetworkManagerRas::Impl::Apply(std::map<RasHandle, Link>::iterator link, std::uint32_t state,
                                    std::uint32_t reason) {
  Link& up = link->second;
  const auto vpnState = static_cast<NmVpnState>(state);
  // Failed and Disconnected both count as down.
  const bool down = vpnState == NmVpnState::Failed || vpnState == NmVpnState::Disconnected;
  // Only a dialling link reports steps; a connected or hanging-up link that goes down just
  // disappears below.
  if (up.phase == Link::Phase::Dialling) {
    dials.Report(link->first, up.progress.Reached(vpnState, reason));
    up.state = up.progress.State();
    // A progress that finished by going down keeps the phase, as the link is erased anyway.
    if (up.progress.Finished() && !down)
      up.phase = Link::Phase::Connected;
  }
  // Down is gone: NetworkManager keeps no handle on a VPN that is no longer active.
  if (down)
    links.erase(link);
}

// Each dialling link gets the steps of ending with `error`, so its notifier learns of it;
// connected links vanish without a call. The buffered changes are dropped too, since their paths
// belong to the NetworkManager that left.
void NetworkManagerRas::Impl::EndAll(std::uint32_t error) {
  for (auto& [handle, up] : links) {
    if (up.phase == Link::Phase::Dialling)
      dials.Report(handle, up.progress.Ended(error));
  }
  links.clear();
  unclaimed.clear();
}

void NetworkManagerRas::Impl::OnVpnState(const QString& path, std::uint32_t state,
                                         std::uint32_t reason) {
  std::lock_guard lock(mutex);
  const auto link = FindActive(path);
  if (link != links.end()) {
    Apply(link, state, reason);
    return;
  }
  // Not yet known: Dial may still be waiting for Activate's answer. Beyond kUnclaimedLimit the
  // oldest is dropped.
  unclaimed.push_back({path, state, reason});
  if (unclaimed.size() > kUnclaimedLimit)
    unclaimed.pop_front();
}

void NetworkManagerRas::Impl::OnOwnerChanged(const QString& owner) {
  {
    std::lock_guard lock(mutex);
    nmOwner = owner;
    // NetworkManager left (or was replaced): it knows none of the connections any more.
    EndAll(kRasServiceNotRunning);
  }
  // A new NetworkManager knows no agents yet.
  if (!owner.isEmpty())
    client.RegisterSecretAgent();
}

std::optional<NmSettings> NetworkManagerRas::Impl::SecretsFor(const QString& sender,
                                                              const QString& connectionPath) {
  std::lock_guard lock(mutex);
  // Only NetworkManager's current unique name gets secrets, and none while it is away.
  if (nmOwner.isEmpty() || sender != nmOwner)
    return std::nullopt;
  for (const auto& [handle, up] : links) {
    // Links added by EnumConnections carry no secrets, and a link being hung up gets none either.
    if (up.connectionPath == connectionPath && up.phase != Link::Phase::HangingUp && up.secrets)
      return up.secrets;
  }
  return std::nullopt;
}

NetworkManagerRas::NetworkManagerRas(NetworkManagerRasOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

NetworkManagerRas::~NetworkManagerRas() = default;

// `count` is set to the number of plugins even when they do not fit, so a size query with capacity
// 0 learns it; with no plugins that query already succeeds with an empty list.
std::uint32_t NetworkManagerRas::EnumDevices(std::size_t capacity, std::vector<RasDevice>& out,
                                             std::size_t& count) {
  out.clear();
  std::vector<RasDevice> devices;
  for (const NmVpnPlugin& plugin : impl_->Plugins())
    devices.push_back(NmVpnDevice(plugin));
  count = devices.size();
  if (count > capacity)
    return kRasBufferTooSmall;
  out = std::move(devices);
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::SetEntryProperties(std::u16string_view entryName,
                                                    const RasEntry& entry) {
  // The size is checked before the name, and both before any bus call.
  if (entry.dwSize != kRasEntrySize)
    return kRasInvalidSize;
  if (entryName.empty() || entryName.size() > kRasMaxEntryName)
    return kErrorInvalidName;
  const std::u16string_view deviceName = RasTextView<kRasMaxDeviceName>(entry.szDeviceName);
  std::optional<NmVpnPlugin> plugin;
  for (const NmVpnPlugin& installed : impl_->Plugins()) {
    // When several plugins give the same device name, the last one found wins.
    if (NmVpnDevice(installed).deviceName == deviceName)
      plugin = installed;
  }
  // The strategy names one protocol; its device must serve it.
  const bool pptp = plugin && plugin->serviceType == kNmPptpService;
  // E.g. kVsPptpOnly with the l2tp device, or kVsL2tpOnly with the pptp device, is refused; SSTP
  // is refused on any device, and the other strategies accept either.
  if (!plugin || (entry.dwVpnStrategy == kVsPptpOnly && !pptp) ||
      (entry.dwVpnStrategy == kVsL2tpOnly && pptp) || entry.dwVpnStrategy == kVsSstpOnly) {
    return kErrorInvalidParameter;
  }
  std::optional<NmClient::Connection> found;
  if (const std::uint32_t result =
          impl_->client.FindOwnConnection(Text(entryName), impl_->user, found))
    return result;
  // An existing connection's settings are the base, so it is updated in place; otherwise the
  // settings start empty and the connection is added.
  const NmSettings settings = MakeNmEntrySettings(found ? found->settings : NmSettings{}, entryName,
                                                  entry, *plugin, impl_->user);
  return found ? impl_->client.UpdateConnection(found->path, settings)
               : impl_->client.AddConnection(settings);
}

std::uint32_t NetworkManagerRas::SetCredentials(std::u16string_view entryName,
                                                const RasCredentials& credentials, bool clear) {
  if (credentials.dwSize != kRasCredentialsSize)
    return kRasInvalidSize;
  std::optional<NmClient::Connection> found;
  // The entry must exist in NetworkManager before a key is kept for it.
  if (const std::uint32_t result = impl_->FindEntry(entryName, found))
    return result;
  // Only the pre-shared key is kept here; the user name and password come with the dial.
  if (credentials.dwMask & kRascmPreSharedKey) {
    std::lock_guard lock(impl_->mutex);
    if (clear)
      impl_->presharedKeys.erase(std::u16string(entryName));
    else
      impl_->presharedKeys.insert_or_assign(
          std::u16string(entryName), Text(RasTextView<kRasMaxPassword>(credentials.szPassword)));
  }
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::SetEntryDialParams(const RasDialParams& params,
                                                    bool /*removePassword*/) {
  if (params.dwSize != kRasDialParamsSize)
    return kRasInvalidSize;
  std::optional<NmClient::Connection> found;
  if (const std::uint32_t result =
          impl_->FindEntry(RasTextView<kRasMaxEntryName>(params.szEntryName), found)) {
    return result;
  }
  // The password is never stored: it is handed to NetworkManager by the dial that uses it.
  return impl_->client.UpdateConnection(
      found->path,
      WithNmUserName(found->settings, RasTextView<kRasMaxUserName>(params.szUserName)));
}

std::uint32_t NetworkManagerRas::Dial(const RasDialParams& params, RasDialNotifier notifier,
                                      std::atomic<RasHandle>& connection) {
  if (params.dwSize != kRasDialParamsSize)
    return kRasInvalidSize;
  // A dial without a notifier is refused before any lookup.
  if (!notifier)
    return kErrorInvalidParameter;
  const std::u16string_view entryName = RasTextView<kRasMaxEntryName>(params.szEntryName);
  std::optional<NmClient::Connection> found;
  if (const std::uint32_t result = impl_->FindEntry(entryName, found))
    return result;

  RasHandle handle = 0;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(impl_->mutex);
    // Threads of ended runs are taken under the lock and joined below without it, as TakeFinished
    // asks.
    finished = impl_->dials.TakeFinished();
    handle = impl_->nextHandle++;
    const auto key = impl_->presharedKeys.find(entryName);
    Impl::Link link;
    link.entryName = entryName;
    link.device = impl_->DeviceFor(NmServiceType(found->settings));
    link.connectionPath = found->path;
    // Known before the activation starts: NetworkManager may ask for them before it answers.
    link.secrets = NmVpnSecrets(Text(RasTextView<kRasMaxPassword>(params.szPassword)),
                                key != impl_->presharedKeys.end() ? key->second : QString());
    impl_->links.emplace(handle, std::move(link));
  }
  for (std::thread& worker : finished)
    worker.join();

  QString activePath;
  // Made without the lock: meanwhile the watch may buffer this activation's changes in
  // `unclaimed`, or an owner change may clear `links`.
  const std::uint32_t result = impl_->client.Activate(found->path, activePath);
  std::lock_guard lock(impl_->mutex);
  const auto link = impl_->links.find(handle);
  if (result != kRasSuccess || link == impl_->links.end()) {
    impl_->links.erase(handle);
    // Without a link, NetworkManager left the bus while it was asked.
    return result != kRasSuccess ? result : kRasServiceNotRunning;
  }
  link->second.activePath = activePath;
  // The handle reaches the caller before its run starts, and both happen under this lock.
  connection.store(handle);
  // Reports nothing before this lock is released.
  impl_->dials.Start(handle, std::move(notifier));
  // The accepted steps come first, then the buffered changes in their order of arrival.
  impl_->dials.Report(handle, link->second.progress.Accepted());
  // What NetworkManager said about this activation before its path was known.
  std::deque<Impl::VpnSignal> early;
  // Buffered changes of other activations stay in `unclaimed` for their own dials.
  std::erase_if(impl_->unclaimed, [&](const Impl::VpnSignal& signal) {
    if (signal.path != activePath)
      return false;
    early.push_back(signal);
    return true;
  });
  for (const Impl::VpnSignal& signal : early) {
    const auto current = impl_->links.find(handle);
    // A replayed down state erases the link in Apply, ending the replay.
    if (current == impl_->links.end())
      break;
    impl_->Apply(current, signal.state, signal.reason);
  }
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::GetErrorString(std::uint32_t error, std::span<char16_t> room) {
  // A code NmErrorText has no text for counts as an invalid parameter.
  const std::u16string_view text = NmErrorText(error);
  if (text.empty())
    return kErrorInvalidParameter;
  return CopyErrorText(text, room);
}

std::uint32_t NetworkManagerRas::HangUp(RasHandle connection) {
  QString activePath;
  {
    std::unique_lock lock(impl_->mutex);
    // Cancel comes first, so no step reaches the notifier after this and one running on another
    // thread has returned; for a handle with no run it does nothing.
    impl_->dials.Cancel(connection, lock);
    const auto link = impl_->links.find(connection);
    if (link == impl_->links.end())
      return kErrorInvalidHandle;
    // A second hang-up succeeds without asking NetworkManager again.
    if (link->second.phase == Impl::Link::Phase::HangingUp)
      return kRasSuccess;
    link->second.phase = Impl::Link::Phase::HangingUp;
    link->second.state = kRasDisconnected;
    link->second.secrets.reset();
    activePath = link->second.activePath;
  }
  // Made without the lock; when it succeeds the link stays until NetworkManager reports it down
  // and Apply erases it.
  if (impl_->client.Deactivate(activePath) != kRasSuccess) {
    // NetworkManager has it no longer active, or cannot be asked: nothing is left to wait for.
    std::lock_guard lock(impl_->mutex);
    impl_->links.erase(connection);
  }
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::GetConnectStatus(RasHandle connection, RasConnStatus& status) {
  if (status.dwSize != kRasConnStatusSize)
    return kRasInvalidSize;
  std::lock_guard lock(impl_->mutex);
  // Without the bus no word of NetworkManager arrives any more: nothing can be known to be up.
  if (!impl_->bus.isConnected())
    impl_->EndAll(kRasServiceNotRunning);
  const auto link = impl_->links.find(connection);
  if (link == impl_->links.end())
    return kErrorInvalidHandle;
  // The state comes from the progress, or is kRasDisconnected once hanging up; dwError is always 0
  // here.
  status.rasconnstate = link->second.state;
  status.dwError = 0;
  SetRasText<kRasMaxDeviceType>(status.szDeviceType, link->second.device.deviceType);
  SetRasText<kRasMaxDeviceName>(status.szDeviceName, link->second.device.deviceName);
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::GetProjectionInfo(RasHandle connection, std::uint32_t projection,
                                                   RasPppIp& info) {
  if (info.dwSize != kRasPppIpSize)
    return kRasInvalidSize;
  if (projection != kRaspPppIp)
    return kErrorInvalidParameter;
  QString activePath;
  {
    std::lock_guard lock(impl_->mutex);
    const auto link = impl_->links.find(connection);
    // Only a connected link has an address to ask for.
    if (link == impl_->links.end() || link->second.phase != Impl::Link::Phase::Connected)
      return kErrorInvalidHandle;
    activePath = link->second.activePath;
  }
  QString address;
  const std::uint32_t result = impl_->client.Ipv4Address(activePath, address);
  // An invalid handle from the bus passes through; any other failure, or an address too long for
  // szIpAddress, counts as no IP projection.
  if (result == kErrorInvalidHandle)
    return result;
  if (result != kRasSuccess || !SetRasText<kRasMaxIpAddress>(info.szIpAddress, U16(address)))
    return kRasProtocolNotConfigured;
  info.dwError = 0;
  return kRasSuccess;
}

std::uint32_t NetworkManagerRas::EnumConnections(std::size_t capacity,
                                                 std::vector<RasConnection>& out) {
  out.clear();
  std::vector<NmClient::Active> active;
  if (const std::uint32_t result = impl_->client.ActiveConnections(active))
    return result;
  std::vector<RasConnection> up;
  for (const NmClient::Active& vpn : active) {
    // Non-VPN activations and those in any other state are left out.
    if (!vpn.vpn || (vpn.state != kActivating && vpn.state != kActivated))
      continue;
    {
      // Held for the lookup only, and released before the settings are asked for over the bus.
      std::lock_guard lock(impl_->mutex);
      const auto known = impl_->FindActive(vpn.path);
      if (known != impl_->links.end()) {
        up.push_back({known->first, known->second.entryName, known->second.device.deviceType,
                      known->second.device.deviceName});
        continue;
      }
    }
    // Brought up outside the client: known from now on, and followed as the client's own are.
    NmSettings settings;
    impl_->client.GetSettings(vpn.connectionPath, settings);
    Impl::Link link;
    link.entryName = U16(vpn.id);
    link.device = impl_->DeviceFor(NmServiceType(settings));
    link.connectionPath = vpn.connectionPath;
    link.activePath = vpn.path;
    // An activating outside connection stays Dialling: Apply then follows its states, but Report
    // finds no run for its handle, so no notifier is called.
    if (vpn.state == kActivated) {
      link.phase = Impl::Link::Phase::Connected;
      link.state = kRasConnected;
    }
    std::lock_guard lock(impl_->mutex);
    const RasHandle handle = impl_->nextHandle++;
    up.push_back({handle, link.entryName, link.device.deviceType, link.device.deviceName});
    impl_->links.emplace(handle, std::move(link));
  }
  // The connections found stay known as links with their handles even when they do not fit, and
  // `out` stays empty.
  if (up.size() > capacity)
    return kRasBufferTooSmall;
  out = std::move(up);
  return kRasSuccess;
}

}  // namespace quelin
