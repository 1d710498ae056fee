#pragma once
// A real NetworkManager for tests of the dial-up service over it, made by nm_rig.sh: its own
// private system bus, network namespace (with an ethernet connection up beneath the VPNs) and
// mount namespace. With the real pptp and l2tp plugins of the machine, or with a stand-in plugin
// (tests/support/fake_nm_vpn_plugin.cpp) registered as the pptp one, for the success paths that
// real PPP cannot reach here. Everything is removed by the destructor, also when a test failed;
// and by the rig's guard when the test process ends without it (a crash, a kill, a time-out).

#include <filesystem>
#include <string>
#include <vector>

#include "helper/unique_fd.h"
#include "platform/ras_networkmanager.h"
#include "tests/support/temp_dir.h"

// Skips the test (from a test body or SetUp) with `reason` when it is not empty, e.g.
// SKIP_WITHOUT(NmRig::MissingPrerequisite()).
#define SKIP_WITHOUT(reason)                          \
  do {                                                \
    if (const std::string why = reason; !why.empty()) \
      GTEST_SKIP() << why;                            \
  } while (false)

namespace quelin::testing {

struct NmStandIn {
  // The login the stand-in accepts; any other is a login failure.
  std::string userName;
  std::string password;
  // The client's tunnel address it reports.
  std::string tunnelAddress;
  // A password whose dial it takes and never completes, holding the dial in its connecting
  // state; empty: none.
  std::string holdingPassword{};
};

class NmRig {
 public:
  // Why this machine cannot run the rig (not root, NetworkManager not installed), or empty.
  static std::string MissingPrerequisite();
  // Why the real plugins cannot be used, or empty.
  static std::string MissingRealPlugins();

  // With the machine's plugins.
  NmRig();
  // With the stand-in as the pptp plugin.
  explicit NmRig(const NmStandIn& standIn);
  ~NmRig();
  NmRig(const NmRig&) = delete;
  NmRig& operator=(const NmRig&) = delete;

  // The stem of the rig's namespaces: <name>n (NetworkManager's) and <name>p (the peer).
  const std::string& Name() const { return name_; }
  std::string BusAddress() const;
  // The folders whose name files the client reads for the plugins NetworkManager has.
  std::vector<std::filesystem::path> PluginFolders() const;
  // The client's dial-up service options for this rig's NetworkManager, with a short wait per
  // call so that a test fails fast.
  NetworkManagerRasOptions RasOptions() const;
  // Where NetworkManager keeps its connections (keyfiles).
  std::filesystem::path KeyfileFolder() const;
  // The stand-in's record: one line per call NetworkManager made to it.
  std::vector<std::string> PluginCalls() const;
  // The gateway address the peer namespace holds.
  static constexpr const char* kGateway = "10.215.0.1";

  // nmcli on the rig's bus; throws with its output when it fails.
  std::string Nmcli(const std::vector<std::string>& arguments) const;
  // Ends NetworkManager with `signal` and waits until it is gone; its connections stay as they
  // were.
  void StopNetworkManager(int signal);
  // Ends the rig's bus with `signal` and waits until it is gone: every connection to it drops.
  void StopBus(int signal);

 private:
  void Start(const std::string& pluginFolder);
  void End(const std::filesystem::path& pidFile, int signal, const std::string& what);

  TempDir folder_;
  std::string name_;
  bool standIn_ = false;
  // Held while the rig is this process's: the guard brings the rig down once it is let go.
  UniqueFd ownerLock_;
};

}  // namespace quelin::testing
