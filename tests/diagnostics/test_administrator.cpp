#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/administrator.h"

namespace quelin {
namespace {

constexpr uid_t kNobody = 65534;

// Child exit codes: the answer, or why the child could not be set up.
constexpr int kAnswerFalse = 0;
constexpr int kAnswerTrue = 1;
constexpr int kSetupFailed = 2;

// Runs `becomeUser` in a forked child, then asks IsAdministrator there.
int AnswerInChild(const std::function<bool()>& becomeUser) {
  const pid_t child = fork();
  if (child == 0) {
    if (!becomeUser())
      _exit(kSetupFailed);
    _exit(IsAdministrator() ? kAnswerTrue : kAnswerFalse);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

bool SetEffectiveCapabilities(__u32 effectiveLow) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  data[0].effective = effectiveLow;
  data[1].effective = 0;
  return syscall(SYS_capset, &header, data) == 0;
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
  EXPECT_EQ(AnswerInChild([] { return setgid(kNobody) == 0 && setuid(kNobody) == 0; }),
            kAnswerFalse);
}

TEST_F(AdministratorTest, OtherUserKeepingNetAdminIs) {
  const int answer = AnswerInChild([] {
    return prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) == 0 && setgid(kNobody) == 0 &&
           setuid(kNobody) == 0 && geteuid() == kNobody &&
           SetEffectiveCapabilities(CAP_TO_MASK(CAP_NET_ADMIN));
  });
  if (answer == kSetupFailed)
    GTEST_SKIP() << "this machine does not let a child keep CAP_NET_ADMIN";
  EXPECT_EQ(answer, kAnswerTrue);
}

}  // namespace
}  // namespace quelin
