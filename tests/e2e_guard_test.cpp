// Runs that could flash at the same time, and interrupts during a flash, on the
// simulated server.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::burns_per_adapter;
using e2e::slurp;
using e2e::two_outdated;

int int_file(const std::string& path) {
  std::string s = slurp(path);
  return s.empty() ? -1 : std::stoi(s);
}

// A shell starts background commands with SIGINT ignored; an operator's terminal does
// not. `(q ARGS) &` starts quillex in the background with the default disposition
// restored, and $! is then quillex's own process id.
const std::string kDefineQ =
    std::string("q() { exec perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' '") + QUILLEX_BIN + "' \"$@\"; }\n";

TEST(FlashingLock, TwoSilentUpdatesAtOnceBurnEveryAdapterExactlyOnce) {
  sim::Server s(two_outdated(1500));
  // The second run starts from a copy of the package, as from another directory.
  const std::string script =
      "cp -r . /tmp/pkg2\n"
      + kDefineQ +
      "(q -s > /tmp/o1 2> /tmp/e1) & p1=$!\n"
      "(cd /tmp/pkg2 && q -s > /tmp/o2 2> /tmp/e2) & p2=$!\n"
      "wait $p1; echo $? > /tmp/rc1\n"
      "wait $p2; echo $? > /tmp/rc2\n";
  sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 120);
  ASSERT_EQ(0, r.status) << r.err;

  const int rc1 = int_file(s.tmp_dir() + "/rc1"), rc2 = int_file(s.tmp_dir() + "/rc2");
  ASSERT_EQ((std::vector<int>{0, 1}), (std::vector<int>{std::min(rc1, rc2), std::max(rc1, rc2)}));
  const std::string loser_err = slurp(s.tmp_dir() + (rc1 == 1 ? "/e1" : "/e2"));
  EXPECT_NE(std::string::npos, loser_err.find(
                "another quillex run is using the adapters of this server (lock "
                "/run/quillex/quillex.lock is held); nothing was flashed."))
      << loser_err;

  const std::map<std::string, int> expected{{"0000:03:00.0", 1}, {"0000:05:00.0", 1}};
  EXPECT_EQ(expected, burns_per_adapter(s));
  // The refused run asked the flash tool nothing: per adapter 1 query, 1 burn and the
  // query that verifies it.
  EXPECT_EQ(6u, s.all_flint_calls().size());
  EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
  EXPECT_EQ("16.35.2000", s.fw_version("0000:05:00.0"));
}

TEST(FlashingLock, ReportDrivenUpdateIsRefusedWhileAnUpdateFlashes) {
  sim::Server s(two_outdated(1500));
  ASSERT_EQ(0, s.run({"-d"}).status);
  const std::string script =
      kDefineQ +
      "(q -s > /tmp/o1 2> /tmp/e1) & p1=$!\n"
      "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n"
      "(q -u nicdiscovery.xml > /tmp/o2 2> /tmp/e2); echo $? > /tmp/rc2\n"
      "wait $p1; echo $? > /tmp/rc1\n";
  sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 120);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0, int_file(s.tmp_dir() + "/rc1"));
  EXPECT_EQ(1, int_file(s.tmp_dir() + "/rc2"));
  const std::map<std::string, int> expected{{"0000:03:00.0", 1}, {"0000:05:00.0", 1}};
  EXPECT_EQ(expected, burns_per_adapter(s));
}

struct InterruptCase {
  int sig;
  const char* name;
  int status;
};

TEST(Interrupts, DuringAFlashTheFlashFinishesIsLoggedAndNoFurtherAdapterIsFlashed) {
  const InterruptCase cases[] = {{SIGINT, "INT", 130}, {SIGTERM, "TERM", 143}, {SIGHUP, "HUP", 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Server s(two_outdated(1000));
    const std::string script =
        kDefineQ + "(q -s > /tmp/o 2> /tmp/e) & p=$!\n"
        "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n"
        "kill -" + std::string(c.name) + " $p\n"
        "wait $p; echo $? > /tmp/rc\n";
    sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 60);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.status, int_file(s.tmp_dir() + "/rc")) << slurp(s.tmp_dir() + "/e");

    // The first adapter's burn ran to its end; the second was never started.
    const std::map<std::string, int> expected{{"0000:03:00.0", 1}};
    EXPECT_EQ(expected, burns_per_adapter(s));
    EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
    EXPECT_EQ("16.33.1048", s.fw_version("0000:05:00.0"));

    const std::string log = s.read_pkg_file("vxtflint.log");
    const size_t success = log.find("MAC 025ea7000003 Upgrade SUCCESS\n");
    const size_t stop = log.find("Run interrupted by signal " + std::to_string(c.sig) + " (");
    ASSERT_NE(std::string::npos, success) << log;
    ASSERT_NE(std::string::npos, stop) << log;
    EXPECT_LT(success, stop);
    EXPECT_NE(std::string::npos, log.find("[ERROR]    ", log.rfind('\n', stop)));
  }
}

TEST(Interrupts, AtAPromptTheRunEndsAtOnce) {
  sim::Server s(two_outdated(0));
  const std::string script =
      kDefineQ + "mkfifo /tmp/in\n"
      "(q < /tmp/in > /tmp/o 2> /tmp/e) & p=$!\n"
      "exec 3> /tmp/in\n"  // held open and silent: the question waits for an answer
      "sleep 1\n"
      "kill -INT $p\n"
      "wait $p; echo $? > /tmp/rc\n";
  sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 60);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(130, int_file(s.tmp_dir() + "/rc"));
  EXPECT_TRUE(burns_per_adapter(s).empty());
  EXPECT_EQ(std::string::npos, s.read_pkg_file("vxtflint.log").find("Run interrupted"));
}

}  // namespace
