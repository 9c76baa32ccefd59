// The end-to-end tests run quillex on the simulated server, which needs root and private
// mount and PID namespaces. Where the tests cannot have them (an unprivileged user, a
// container without unshare), every test of this binary is skipped with the reason,
// instead of failing inside the harness. Checked once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Why the simulated server cannot run here, or "" when it can.
std::string missing_privilege() {
  if (geteuid() != 0) return "they must run as root (effective user id " + std::to_string(geteuid()) + ")";
  const int rc = std::system("unshare --mount --pid --fork --kill-child --mount-proc true >/dev/null 2>&1");
  if (rc != 0) return "`unshare --mount --pid --fork --kill-child --mount-proc true` fails here (no mount/PID namespaces)";
  return "";
}

// Skips each test before its SetUp and body run: a skip recorded when the test starts
// counts as the test's own.
class SkipWithoutPrivilege : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    static const std::string reason = missing_privilege();
    if (!reason.empty()) GTEST_SKIP() << "end-to-end tests skipped: " << reason;
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipWithoutPrivilege);
  return true;
}();

}  // namespace
