#include "openvpn/management_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "openvpn/engine_options.h"

namespace quelin {

namespace {

constexpr char kSocketName[] = "management";
// A folder is named quelin-<pid of the client>-XXXXXX, so that one left by a client that has
// ended can be told from one in use.
constexpr char kFolderPrefix[] = "quelin-";
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr std::chrono::milliseconds kRefusedRetry{1};

// What openvpn sends, one message a line (CR LF).
constexpr std::string_view kNeedAuth = ">PASSWORD:Need 'Auth'";
constexpr std::string_view kNeedPrivateKey = ">PASSWORD:Need 'Private Key'";
constexpr std::string_view kVerificationFailed = ">PASSWORD:Verification Failed";
// openvpn's word that it has taken what it asked for and moved on: a change of its state, or its
// next question about the password.
constexpr std::string_view kStateChange = ">STATE:";
constexpr std::string_view kPasswordMessage = ">PASSWORD:";
constexpr std::string_view kStateOn = "state on\n";

// Longer lines carry nothing the channel answers; they are dropped whole, their rest included.
constexpr std::size_t kLineBufferSize = 4096;

// A command with one escaped credential: at most 49 bytes, each escaped to two.
constexpr std::size_t kCommandSize = 192;

std::size_t MaxSocketPathLength() {
  return sizeof(sockaddr_un{}.sun_path) - 1;
}

// The folder for the socket: $TMPDIR when the socket's path fits a socket address there.
std::string SocketFolderBase() {
  const char* base = std::getenv("TMPDIR");
  if (base && *base) {
    const std::string candidate = base;
    const std::size_t pathLength =
        candidate.size() + std::strlen("/quelin-4194304-XXXXXX/") + std::strlen(kSocketName);
    if (pathLength <= MaxSocketPathLength())
      return candidate;
  }
  return "/tmp";
}

bool SendAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Builds `<verb> "<kind>" "<value>"` LF into command, quote and backslash escaped; the length.
// 0 when the value holds a control character: it would end or cut the command, so nothing is sent
// rather than a changed value.
std::size_t FormatCommand(std::string_view verb, std::string_view kind, std::string_view value,
                          char (&command)[kCommandSize]) {
  if (HoldsControlCharacter(value))
    return 0;
  std::size_t length = 0;
  const auto put = [&](char c) {
    if (length < kCommandSize)
      command[length++] = c;
  };
  const auto putQuoted = [&](std::string_view text) {
    put('"');
    for (const char c : text) {
      if (c == '"' || c == '\\')
        put('\\');
      put(c);
    }
    put('"');
  };
  for (const char c : verb)
    put(c);
  put(' ');
  putQuoted(kind);
  put(' ');
  putQuoted(value);
  put('\n');
  return length;
}

// Sends one credential command; the command's copy of the value is wiped.
bool SendCredential(int socket, std::string_view verb, std::string_view kind,
                    std::string_view value) {
  char command[kCommandSize];
  const std::size_t length = FormatCommand(verb, kind, value, command);
  const bool sent = length > 0 && SendAll(socket, command, length);
  explicit_bzero(command, sizeof command);
  return sent;
}

// The text of a fixed field: up to its first zero, never past its end.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return true;
  }
  return false;
}

std::unique_ptr<ManagementSocketFolder> ManagementSocketFolder::Create(std::string& error) {
  std::string pattern =
      SocketFolderBase() + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (!mkdtemp(pattern.data())) {
    error = "Cannot make a private folder for OpenVPN's management socket in " +
            SocketFolderBase() + ": " + std::strerror(errno) + ".";
    return nullptr;
  }
  return std::unique_ptr<ManagementSocketFolder>(new ManagementSocketFolder(pattern));
}

void ManagementSocketFolder::RemoveStale() {
  const std::string base = SocketFolderBase();
  DIR* const folders = opendir(base.c_str());
  if (!folders)
    return;
  const int baseFd = dirfd(folders);
  while (const dirent* entry = readdir(folders)) {
    const std::string_view name = entry->d_name;
    if (!StartsWith(name, kFolderPrefix))
      continue;
    const pid_t client = static_cast<pid_t>(std::atol(entry->d_name + std::strlen(kFolderPrefix)));
    // A client that still runs (EPERM: another user's process) keeps its folder.
    if (client <= 0 || client == getpid() || kill(client, 0) == 0 || errno != ESRCH)
      continue;
    // Never through a link, and only a folder of this user.
    const int folder =
        openat(baseFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
      continue;
    struct stat info {};
    const bool ours = fstat(folder, &info) == 0 && info.st_uid == geteuid();
    if (ours)
      unlinkat(folder, kSocketName, 0);
    close(folder);
    // Fails, and leaves it, when it holds anything else.
    if (ours)
      unlinkat(baseFd, entry->d_name, AT_REMOVEDIR);
  }
  closedir(folders);
}

ManagementSocketFolder::ManagementSocketFolder(std::string folder)
    : folder_(std::move(folder)), socketPath_(folder_ + "/" + kSocketName) {}

ManagementSocketFolder::~ManagementSocketFolder() {
  // openvpn removes its socket when it exits cleanly, not when it is killed.
  unlink(socketPath_.c_str());
  rmdir(folder_.c_str());
}

std::unique_ptr<ManagementChannel> ManagementChannel::Start(std::string socketPath, int connection,
                                                            Bounds bounds, Reports reports,
                                                            std::string& error) {
  const int stopEvent = eventfd(0, EFD_CLOEXEC);
  const int endEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent < 0 || endEvent < 0) {
    error = std::string("Cannot prepare the management channel: ") + std::strerror(errno) + ".";
    if (stopEvent >= 0)
      close(stopEvent);
    if (endEvent >= 0)
      close(endEvent);
    return nullptr;
  }
  std::unique_ptr<ManagementChannel> channel(new ManagementChannel(
      std::move(socketPath), connection, bounds, std::move(reports), stopEvent, endEvent));
  try {
    channel->thread_ = std::thread([raw = channel.get()] { raw->Run(); });
  } catch (const std::system_error& failure) {
    error = std::string("Cannot start the management channel's thread: ") + failure.what() + ".";
    return nullptr;
  }
  return channel;
}

ManagementChannel::ManagementChannel(std::string socketPath, int connection, Bounds bounds,
                                     Reports reports, int stopEvent, int endEvent)
    : socketPath_(std::move(socketPath)),
      connection_(connection),
      bounds_(bounds),
      reports_(std::move(reports)),
      stopEvent_(stopEvent),
      endEvent_(endEvent) {
  const EngineConnection& record = engineOptions.connections[connection_];
  CopyToField(userName_, FieldText(record.userName));
  CopyToField(password_, FieldText(record.password));
}

ManagementChannel::~ManagementChannel() {
  Stop();
  close(stopEvent_);
  close(endEvent_);
  explicit_bzero(userName_, sizeof userName_);
  explicit_bzero(password_, sizeof password_);
}

void ManagementChannel::RequestEnd() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(endEvent_, &one, sizeof one);
}

void ManagementChannel::Stop() {
  if (!thread_.joinable())
    return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stopEvent_, &one, sizeof one);
  thread_.join();
}

// Wakes the channel when something appears in the socket's folder, so that it connects as soon as
// openvpn has made its socket instead of trying on a timer. fd() is -1 when no watch could be set.
//
// Closing an inotify instance waits until the kernel has retired its marks, which takes tens of
// milliseconds. So the mark is removed as soon as the channel is connected (the kernel retires it
// in the background) and the instance is closed only at the channel's end, when that wait is over:
// it never stands between openvpn's socket and the credentials openvpn is waiting for.
class ManagementChannel::FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0)
      mark_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (fd_ >= 0 && mark_ < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0)
      close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  int fd() const { return fd_; }
  // Takes the events read so far; which name appeared does not matter, the connect tells.
  void Drain() const {
    char events[4096];
    while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
    }
  }
  // Stops watching; the instance stays open until the destructor.
  void RemoveMark() {
    if (fd_ >= 0 && mark_ >= 0)
      inotify_rm_watch(fd_, mark_);
    mark_ = -1;
  }

 private:
  int fd_;
  int mark_ = -1;
};

void ManagementChannel::Run() {
  if (socketPath_.size() > MaxSocketPathLength()) {
    if (reports_.unreachable)
      reports_.unreachable();
    return;
  }
  // Set before the first attempt, so that a socket made right after it still wakes the channel.
  FolderWatch watch(socketPath_.substr(0, socketPath_.rfind('/') + 1));
  const int socket = ConnectWithinBound(watch);
  if (socket < 0)
    return;
  watch.RemoveMark();
  Converse(socket);
  close(socket);
}

int ManagementChannel::ConnectWithinBound(const FolderWatch& watch) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

  const auto deadline = std::chrono::steady_clock::now() + bounds_.connect;
  for (;;) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 &&
        connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return socket;
    const int error = errno;
    if (socket >= 0)
      close(socket);
    // Until openvpn has made its socket, the folder's watch wakes the channel when it appears.
    // Between openvpn's bind and its listen the socket exists but refuses: a moment's wait then.
    // Without a watch, it tries again every little while.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool watched = watch.fd() >= 0 && error == ENOENT;
    const auto wait = watched ? left : error == ECONNREFUSED ? kRefusedRetry : kConnectRetry;
    pollfd ready[2] = {{stopEvent_, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    const int count = poll(ready, watched ? 2 : 1,
                           static_cast<int>(std::max<std::int64_t>(
                               0, std::min<std::int64_t>(wait.count(), left.count()))));
    if (count > 0 && ready[0].revents != 0)
      return -1;
    watch.Drain();
    if (std::chrono::steady_clock::now() >= deadline) {
      if (reports_.unreachable)
        reports_.unreachable();
      return -1;
    }
  }
}

void ManagementChannel::Converse(int socket) {
  char buffer[kLineBufferSize];
  std::size_t length = 0;
  bool stopping = false;
  bool skippingLongLine = false;
  SendAll(socket, kStateOn.data(), kStateOn.size());
  for (;;) {
    if (!stopping) {
      pollfd ready[3] = {{socket, POLLIN, 0}, {stopEvent_, POLLIN, 0}, {endEvent_, POLLIN, 0}};
      const int woken = poll(ready, 3, WaitForOpenVpn());
      if (woken < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      // Only when nothing came: what openvpn has sent is read first, and may be its answer.
      if (woken == 0 && exchangeDeadline_ &&
          std::chrono::steady_clock::now() >= *exchangeDeadline_) {
        exchangeDeadline_.reset();
        if (reports_.credentialsNotTaken)
          reports_.credentialsNotTaken();
      }
      // What openvpn has sent is still read after a stop; only then does the channel end.
      stopping = (ready[1].revents & POLLIN) != 0;
      // Also a request made before the channel was connected: the event is still set.
      if ((ready[2].revents & POLLIN) != 0) {
        std::uint64_t requests = 0;
        [[maybe_unused]] const ssize_t got = read(endEvent_, &requests, sizeof requests);
        constexpr std::string_view kEnd = "signal SIGTERM\n";
        SendAll(socket, kEnd.data(), kEnd.size());
      }
      if (!stopping && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        continue;
    }
    const ssize_t count =
        recv(socket, buffer + length, sizeof buffer - length, stopping ? MSG_DONTWAIT : 0);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    length += static_cast<std::size_t>(count);
    if (skippingLongLine) {
      // The rest of a line too long to hold is dropped with it, up to its line end.
      const void* lineEnd = std::memchr(buffer, '\n', length);
      if (!lineEnd) {
        length = 0;
        continue;
      }
      const std::size_t skipped =
          static_cast<std::size_t>(static_cast<const char*>(lineEnd) - buffer) + 1;
      std::memmove(buffer, buffer + skipped, length - skipped);
      length -= skipped;
      skippingLongLine = false;
    }
    const std::size_t handled = HandleLines(socket, buffer, length);
    std::memmove(buffer, buffer + handled, length - handled);
    length -= handled;
    if (length == sizeof buffer) {
      length = 0;
      skippingLongLine = true;
    }
  }
}

std::size_t ManagementChannel::HandleLines(int socket, char* buffer, std::size_t length) {
  std::size_t start = 0;
  for (;;) {
    const void* lineEnd = std::memchr(buffer + start, '\n', length - start);
    if (!lineEnd)
      return start;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - buffer);
    std::string_view line(buffer + start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    HandleLine(socket, line);
    start = end + 1;
  }
}

int ManagementChannel::WaitForOpenVpn() const {
  if (!exchangeDeadline_)
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*exchangeDeadline_ -
                                                                 std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void ManagementChannel::HandleLine(int socket, std::string_view line) {
  const EngineConnection& record = engineOptions.connections[connection_];
  if (StartsWith(line, kStateChange) || StartsWith(line, kPasswordMessage))
    exchangeDeadline_.reset();
  if (StartsWith(line, kNeedAuth)) {
    // Both or neither: a user name alone would only be rejected later as a wrong login.
    if (HoldsControlCharacter(FieldText(userName_)) || HoldsControlCharacter(FieldText(password_)))
      return;
    if (SendCredential(socket, "username", "Auth", FieldText(userName_)) &&
        SendCredential(socket, "password", "Auth", FieldText(password_)))
      exchangeDeadline_ = std::chrono::steady_clock::now() + bounds_.exchange;
  } else if (StartsWith(line, kNeedPrivateKey)) {
    char command[kCommandSize];
    SendAll(socket, command, FormatCommand("password", "Private Key", "", command));
  } else if (StartsWith(line, kVerificationFailed)) {
    const std::int32_t state = record.state;
    if (state == Connecting || state == Reconnecting)
      ++authenticationFailures_;
  }
}

}  // namespace quelin
