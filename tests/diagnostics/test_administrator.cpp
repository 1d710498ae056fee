/*
 * Checks IsAdministrator and PrivilegedHelperInstalled. The IsAdministrator cases need root and
 * each drops privileges in a forked child through AnswerInChild, so the test process stays root
 * for the next case; the child reports its answer, or that it could not be set up, as its exit
 * code. The cases cover root, an ordinary user, a user keeping CAP_NET_ADMIN with and without it
 * as an ambient capability, and root with that capability dropped from its bounding set. The
 * helper test rewrites one set of files per case, each case changing one condition from the
 * installed arrangement.
 */
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/administrator.h"
#include "platform/tunnel_rights.h"
#include "tests/support/temp_dir.h"

namespace quelin {
namespace {

constexpr uid_t kNobody = 65534;

// Child exit codes: the answer, or why the child could not be set up.
constexpr int kAnswerFalse = 0;
constexpr int kAnswerTrue = 1;
constexpr int kSetupFailed = 2;

// Runs `becomeUser` in a forked child, then asks IsAdministrator there.
int AnswerInChild(const std::function<bool()>& becomeUser) {
  // Returns -1 when fork or waitpid fails or the child ends other than by exit, such as by a
  // signal, so a crash is never read as an answer.
  const pid_t child = fork();
  if (child == 0) {
    // _exit skips the exit handlers and test framework state the child copied from the parent.
    if (!becomeUser())
      _exit(kSetupFailed);
    _exit(IsAdministrator() ? kAnswerTrue : kAnswerFalse);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

class AdministratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to drop to another user";
  }
};

TEST_F(AdministratorTest, RootIsAdministrator) {
  EXPECT_TRUE(IsAdministrator());
}

TEST_F(AdministratorTest, UnprivilegedUserIsNot) {
  // setgid must come first: once the uid is no longer root the process may not change its group.
  EXPECT_EQ(AnswerInChild([] { return setgid(kNobody) == 0 && setuid(kNobody) == 0; }),
            kAnswerFalse);
}

// Another user keeping CAP_NET_ADMIN: only an ambient capability reaches the openvpn it starts.
TEST_F(AdministratorTest, OtherUserKeepingNetAdminIsOnlyWhenOpenVpnInheritsIt) {
  for (const bool ambient : {false, true}) {
    const int answer = AnswerInChild([ambient] {
      // PR_SET_KEEPCAPS keeps the permitted set across the switch away from root; the effective
      // set is still cleared, so it is set again below.
      if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0 || geteuid() != kNobody) {
        return false;
      }
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
      if (syscall(SYS_capget, &header, data) != 0)
        return false;
      // Only CAP_NET_ADMIN is made effective, and the permitted set read by capget is left as it
      // was. An ambient raise needs the capability to be both permitted and inheritable, so it is
      // made inheritable only in the ambient pass.
      data[0].effective = CAP_TO_MASK(CAP_NET_ADMIN);
      data[0].inheritable = ambient ? CAP_TO_MASK(CAP_NET_ADMIN) : 0;
      // The second word holds capabilities 32 to 63; clearing it leaves none of them effective or
      // inheritable.
      data[1] = {};
      if (syscall(SYS_capset, &header, data) != 0)
        return false;
      return !ambient || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0L, 0L) == 0;
    });
    // The skip ends the whole test, so if the first pass cannot be set up the ambient pass never
    // runs.
    if (answer == kSetupFailed)
      GTEST_SKIP() << "this machine does not let a child keep CAP_NET_ADMIN";
    EXPECT_EQ(answer, ambient ? kAnswerTrue : kAnswerFalse) << "ambient " << ambient;
  }
}

TEST_F(AdministratorTest, RootWithoutNetAdminIsNot) {
  // The child stays root and only removes CAP_NET_ADMIN from its bounding set.
  EXPECT_EQ(AnswerInChild([] { return prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0L, 0L, 0L) == 0; }),
            kAnswerFalse);
}

// The helper counts only as installed: owned by root and fixed, with its action and a setuid
// pkexec beside it.
TEST_F(AdministratorTest, HelperCountsOnlyWhenInstalledForRoot) {
  testing::TempDir folder;
  const std::string helper = (folder / "helper").string();
  const std::string action = (folder / "action.policy").string();
  const std::string pkexec = (folder / "pkexec").string();
  // Each call rewrites the helper and pkexec and removes the action before creating it again, so
  // no case inherits a file state from the one before.
  auto arrange = [&](mode_t helperMode, uid_t helperOwner, bool haveAction, mode_t pkexecMode) {
    std::ofstream(helper) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(helper.c_str(), helperMode), 0);
    ASSERT_EQ(chown(helper.c_str(), helperOwner, 0), 0);
    std::filesystem::remove(action);
    if (haveAction)
      std::ofstream(action) << "<policyconfig/>\n";
    std::ofstream(pkexec) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(pkexec.c_str(), pkexecMode), 0);
  };
  struct Case {
    const char* what;
    mode_t helperMode;
    uid_t helperOwner;
    bool haveAction;
    mode_t pkexecMode;
    bool installed;
  };
  const Case cases[] = {
      {"installed", 0755, 0, true, 04755, true},
      {"helper owned by a user", 0755, kNobody, true, 04755, false},
      {"helper writable by others", 0777, 0, true, 04755, false},
      {"no polkit action", 0755, 0, false, 04755, false},
      {"pkexec not setuid", 0755, 0, true, 0755, false},
  };
  for (const Case& c : cases) {
    arrange(c.helperMode, c.helperOwner, c.haveAction, c.pkexecMode);
    EXPECT_EQ(PrivilegedHelperInstalled(helper, action, pkexec), c.installed) << c.what;
  }
  std::filesystem::remove(helper);
  // The action and pkexec are left as the last case set them; only the helper is gone.
  EXPECT_FALSE(PrivilegedHelperInstalled(helper, action, pkexec)) << "no helper";
}

}  // namespace
}  // namespace quelin
