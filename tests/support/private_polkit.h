#pragma once
// A real polkit daemon on a private system bus, for end-to-end tests of pkexec. pkexec is setuid
// and always talks to /run/dbus/system_bus_socket, so the rig works inside a private mount
// namespace of the calling process (EnterPrivateMountNamespace): there it mounts a tmpfs on
// /run/dbus, starts dbus-daemon listening there with a default-deny system policy (polkit's own
// bus policy comes from the usual folders), shows its own polkit actions and rules over the
// system's folders, and starts polkitd. Processes the test starts afterwards see the private bus;
// the rest of the machine never does.
//
// Without logind no subject is ever in an active session, so the test grants its action with a
// rules file, as an administrator would.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace quelin {
class Process;
}

namespace quelin::testing {

// Moves the calling process (and the children it starts later) into a mount namespace of its own
// whose mounts do not propagate back. Throws std::runtime_error when it cannot.
void EnterPrivateMountNamespace();

// Mounts source on target (a bind mount) inside the private namespace; throws on failure.
void BindMount(const std::filesystem::path& source, const std::filesystem::path& target);

class PrivatePolkit {
 public:
  // Why this machine cannot run the rig (not root, a program missing), or empty when it can.
  static std::string MissingPrerequisite();

  // actionFile is added to the stock actions; rules is the text of a rules file. Call after
  // EnterPrivateMountNamespace. Throws std::runtime_error with the reason when a step fails.
  PrivatePolkit(const std::filesystem::path& actionFile, const std::string& rules);
  ~PrivatePolkit();
  PrivatePolkit(const PrivatePolkit&) = delete;
  PrivatePolkit& operator=(const PrivatePolkit&) = delete;

 private:
  void WaitForBusSocket();
  void WaitUntilServing();

  TempDir folder_;
  std::unique_ptr<Process> bus_;
  std::unique_ptr<Process> polkitd_;
};

}  // namespace quelin::testing
