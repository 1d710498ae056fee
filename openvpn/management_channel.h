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
// The channel takes its own copy of the record's credentials when it starts, so that a later
// Connect cannot change them under it; its copies are wiped after each write and when it ends.
// Nothing of the exchange is logged.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

  // Starts the channel's thread for the connection record's credentials. When the socket cannot
  // be reached within connectBound (and Stop has not been called), onUnreachable runs on that
  // thread. nullptr with error set when the thread cannot be made.
  static std::unique_ptr<ManagementChannel> Start(std::string socketPath, int connection,
                                                  std::chrono::milliseconds connectBound,
                                                  std::function<void()> onUnreachable,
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
  ManagementChannel(std::string socketPath, int connection, std::chrono::milliseconds connectBound,
                    std::function<void()> onUnreachable, int stopEvent, int endEvent);
  class FolderWatch;

  void Run();
  int ConnectWithinBound(const FolderWatch& watch);
  void Converse(int socket);
  // Handles the complete lines at the start of buffer; returns how many bytes they took.
  std::size_t HandleLines(int socket, char* buffer, std::size_t length);
  void HandleLine(int socket, std::string_view line);

  const std::string socketPath_;
  const int connection_;
  const std::chrono::milliseconds connectBound_;
  const std::function<void()> onUnreachable_;
  const int stopEvent_;  // an eventfd, readable once Stop has been called
  const int endEvent_;   // an eventfd, readable once RequestEnd has been called
  // The run's own copy of the credentials, taken at the start.
  char userName_[50];
  char password_[50];
  std::atomic<int> authenticationFailures_{0};
  std::thread thread_;
};

}  // namespace quelin
