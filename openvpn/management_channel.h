#pragma once
// openvpn's management interface on a private Unix socket: the way credentials reach openvpn on
// Linux, where it will not read them from a pipe.
//
// openvpn is started with "--management <socket> unix --management-query-passwords" and listens
// on the socket; the channel connects to it as soon as openvpn has made it (a watch on the private
// folder tells when, within a bound) and answers, on a thread of its own:
//   >PASSWORD:Need 'Auth' ...          username "Auth" "<name>" and password "Auth" "<password>"
//   >PASSWORD:Need 'Private Key' ...   password "Private Key" "" (the engine holds no passphrase)
// Values go in double quotes with quote and backslash escaped. ">PASSWORD:Verification Failed"
// is an authentication failure, kept for the connection's monitor.
//
// The channel asks for openvpn's state changes ("state on") as soon as it is connected: openvpn
// reports one (">STATE:") at once when it has taken the credentials and goes on to connect. When
// it does not (it waits again, as for an empty user name), the exchange would wait for ever; the
// channel tells of that after a bound.
//
// The channel takes its own copy of the record's credentials when it starts, so that a later
// Connect cannot change them under it; its copies are wiped after each write and when it ends.
// Nothing of the exchange is logged.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quelin {

// Whether text holds a byte below 0x20 or DEL. Such a credential is never sent: the management
// protocol is one command a line, so a line break would start a command of its own.
bool HoldsControlCharacter(std::string_view text);

// A fresh folder that only this user can enter (mode 0700), under $TMPDIR or /tmp, holding the
// path of the socket openvpn makes. The destructor removes the socket and the folder.
class ManagementSocketFolder {
 public:
  // nullptr with error set when no folder could be made.
  static std::unique_ptr<ManagementSocketFolder> Create(std::string& error);
  // Removes the folders (and their sockets) that clients of this user left behind when they were
  // killed or crashed: only folders of this kind, owned by this user, whose client has ended;
  // links are never followed. For the start of the client.
  static void RemoveStale();
  ~ManagementSocketFolder();
  ManagementSocketFolder(const ManagementSocketFolder&) = delete;
  ManagementSocketFolder& operator=(const ManagementSocketFolder&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& SocketPath() const { return socketPath_; }

 private:
  explicit ManagementSocketFolder(std::string folder);

  std::string folder_;
  std::string socketPath_;
};

class ManagementChannel {
 public:
  // How long openvpn may take to make its socket before the run is given up.
  static constexpr std::chrono::seconds kConnectBound{10};
  // How long openvpn may stay silent after the credentials were sent before the exchange is given
  // up. It answers within milliseconds when it takes them; the rest is room for a loaded machine.
  static constexpr std::chrono::seconds kExchangeBound{5};

  struct Bounds {
    std::chrono::milliseconds connect{kConnectBound};
    std::chrono::milliseconds exchange{kExchangeBound};
  };

  // What the channel tells of, on its own thread; either may be empty.
  struct Reports {
    // The socket was not reached within the connect bound (and Stop was not called).
    std::function<void()> unreachable;
    // openvpn said nothing within the exchange bound after the credentials were sent: it did not
    // take them. Told once per answer.
    std::function<void()> credentialsNotTaken;
  };

  // Starts the channel's thread for the connection record's credentials. nullptr with error set
  // when the thread cannot be made.
  static std::unique_ptr<ManagementChannel> Start(std::string socketPath, int connection,
                                                  Bounds bounds, Reports reports,
                                                  std::string& error);
  // Stops and joins the thread.
  ~ManagementChannel();
  ManagementChannel(const ManagementChannel&) = delete;
  ManagementChannel& operator=(const ManagementChannel&) = delete;

  // Answers what openvpn has already sent, then ends the thread and joins it. For the end of a
  // run: openvpn's last messages are not lost.
  void Stop();

  // How many verification failures openvpn has reported on this channel while the connection
  // was connecting or reconnecting.
  int AuthenticationFailures() const { return authenticationFailures_.load(); }

  // Asks openvpn to end ("signal SIGTERM"), at once or as soon as the channel is connected: the
  // stop of an openvpn that runs as root, which the client may not signal.
  void RequestEnd();

 private:
  ManagementChannel(std::string socketPath, int connection, Bounds bounds, Reports reports,
                    int stopEvent, int endEvent);
  class FolderWatch;

  void Run();
  int ConnectWithinBound(const FolderWatch& watch);
  void Converse(int socket);
  // Handles the complete lines at the start of buffer; returns how many bytes they took.
  std::size_t HandleLines(int socket, char* buffer, std::size_t length);
  void HandleLine(int socket, std::string_view line);
  // The poll's wait in milliseconds: until the exchange's deadline while one is set, else -1.
  int WaitForOpenVpn() const;

  const std::string socketPath_;
  const int connection_;
  const Bounds bounds_;
  const Reports reports_;
  const int stopEvent_;  // an eventfd, readable once Stop has been called
  const int endEvent_;   // an eventfd, readable once RequestEnd has been called
  // The run's own copy of the credentials, taken at the start.
  char userName_[50];
  char password_[50];
  std::atomic<int> authenticationFailures_{0};
  // Set when the credentials were sent, cleared by openvpn's next word; the channel's thread only.
  std::optional<std::chrono::steady_clock::time_point> exchangeDeadline_;
  std::thread thread_;
};

}  // namespace quelin
