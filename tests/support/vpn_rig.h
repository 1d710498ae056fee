#pragma once
// A real OpenVPN server for end-to-end tests, reachable only from a client network namespace that
// the rig makes itself: two namespaces joined by a veth pair, a CA and server certificate made
// with openssl in a temporary folder, and an openvpn server whose login check accepts exactly one
// user name and password. The engine reaches the client namespace through a wrapper script that
// stands in for the openvpn program (point exe_path at it with ConfigureEngine).
//
// Everything the rig made is removed by its destructor, also when a test has failed: the
// server, any process left in either namespace, the namespaces, the profile and its scripts.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace quelin {
class Process;
}

namespace quelin::testing {

struct VpnRigOptions {
  // Lines the server pushes to the client, each as in push "<line>".
  std::vector<std::string> pushes;
  // Where the server listens: "udp" or "tcp", and the port. The rig's profile follows.
  std::string transport = "udp";
  std::string port = "1194";
  // A host name that the client namespace resolves to the server's address, or empty.
  std::string serverHostName;
};

class VpnRig {
 public:
  // Why this machine cannot run the rig (not root, no /dev/net/tun), or empty when it can.
  static std::string MissingPrerequisite();

  // Builds the network, the certificates and the server configuration, starts the server and
  // waits until it serves. The client profile "<name>.ovpn" is written into profileFolder.
  // Throws std::runtime_error with the reason when any step fails (what was made is removed).
  VpnRig(const std::filesystem::path& profileFolder, const std::string& userName,
         const std::string& password, const VpnRigOptions& options = {});
  ~VpnRig();
  VpnRig(const VpnRig&) = delete;
  VpnRig& operator=(const VpnRig&) = delete;

  const std::string& ClientNamespace() const { return clientNamespace_; }
  // File name of the client profile inside profileFolder.
  std::string ProfileFileName() const { return name_ + ".ovpn"; }
  // The program that runs /usr/sbin/openvpn with its arguments inside the client namespace.
  const std::filesystem::path& OpenVpnWrapper() const { return wrapper_; }
  // A folder the test may use for its own files; removed with the rig.
  const std::filesystem::path& Folder() const { return folder_.path(); }

  // The CA that signed the server's certificate, for a profile of one's own.
  std::filesystem::path CaFile() const { return folder_ / "ca.crt"; }

  // Points the engine's exe_path (machine-wide SOFTWARE\Morvane) at the wrapper.
  void ConfigureEngine(IRegistry& registry) const;
  // Writes the profile's connect script ("<name>_up.sh") with the given shell body.
  void WriteConnectScript(const std::string& body) const;

  // Ends the server at once (SIGKILL), as a crash or a cut cable would.
  void KillServer();

  // The server's address on its tunnel device, where its name server answers.
  static constexpr const char* kServerTunAddress = "10.214.0.1";
  // An IPv6 address of the server's namespace beyond the client's default route, outside the
  // tunnel.
  static constexpr const char* kOutsideIpv6Address = "fd00:99::1";

  // Starts a name server in the server's namespace that knows one name (A record) and waits
  // until it listens.
  void StartNameServer(const std::string& name, const std::string& address);
  // The client namespace's own resolv.conf, as bytes.
  std::string ClientResolverFile() const;
  // "getent hosts <name>" inside the client namespace: its output, empty when the name is unknown.
  std::string ResolveInClient(const std::string& name) const;
  // A TCP connection from the client namespace to the outside IPv6 address (a port nobody
  // listens on): the system's words, "Connection refused" when the address was reached.
  std::string ConnectOutsideIpv6() const;
  // Ends the client's openvpn at once (SIGKILL): no down script runs.
  void KillClientOpenVpn();

  // The IPv4 address with prefix of the client's tun device ("10.214.0.2/24"), or empty.
  std::string ClientTunAddress() const;
  // Sends one line over TCP from the client namespace to an echo on the server's tunnel address
  // that takes only what arrives through the server's tunnel device: the answer, "echo <line>",
  // when it came through; otherwise the words of the failure.
  std::string EchoThroughTunnel(const std::string& line);
  // Empty when the client routes the server's tunnel address through its tun device and a line
  // sent there comes back through the tunnel; otherwise what went wrong.
  std::string TunnelTrafficProblem();
  // Processes running inside the client namespace.
  std::vector<pid_t> ClientProcesses() const;

 private:
  void StartServer();
  void WaitUntilServing();
  void TearDown() noexcept;
  // The device that the client namespace sends packets for the address through, or empty.
  std::string ClientRouteDevice(const std::string& address) const;

  TempDir folder_;
  std::filesystem::path profileFolder_;
  std::string name_;
  std::string serverNamespace_;
  std::string clientNamespace_;
  std::filesystem::path wrapper_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> nameServer_;
  std::unique_ptr<Process> echo_;
  bool networkMade_ = false;
};

}  // namespace quelin::testing
