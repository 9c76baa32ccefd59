// Signals during a flash as an operator's session delivers them: Ctrl-C reaches the
// whole foreground process group, and a signal ignored by whoever started quillex
// stays ignored.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::burns_per_adapter;
using e2e::two_outdated;

// Runs `script` (bash) in the package directory with $Q the quillex binary; the script
// leaves quillex's exit status in /tmp/rc. Returns that status.
int run_script(sim::Server& s, const std::string& script) {
  const sim::Run r = s.run_command({"/bin/bash", "-c", "Q='" QUILLEX_BIN "'\n" + script}, "", 60);
  EXPECT_EQ(0, r.status) << r.err;
  const std::string rc = s.read_pkg_file("../tmp/rc");
  return rc.empty() ? -1 : std::stoi(rc);
}

// Waits until the first burn runs.
const std::string kAwaitBurn = "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n";

// Ctrl-C at a terminal signals the whole foreground process group. quillex leads its
// own group here (setsid) with SIGINT at its default, as a foreground job's leader
// does; the flash tool runs in a group of its own, so the burn under way completes,
// and then the run stops.
TEST(SignalsDuringAFlash, InterruptToTheWholeProcessGroupLetsTheBurnComplete) {
  sim::Server s(two_outdated(1000));
  const int status = run_script(
      s,
      "setsid -w perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' \"$Q\" -s > /tmp/o 2> /tmp/e & p=$!\n" +
          kAwaitBurn +
          "pgid=$(pgrep -x -f \"$Q -s\" | head -n 1 | xargs ps -o pgid= -p | tr -d ' ')\n"
          "kill -INT -- -\"$pgid\"\n"
          "wait $p; echo $? > /tmp/rc\n");
  EXPECT_EQ(130, status) << s.read_pkg_file("../tmp/e");
  const std::map<std::string, int> expected{{"0000:03:00.0", 1}};
  EXPECT_EQ(expected, burns_per_adapter(s));
  EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
  EXPECT_EQ("16.33.1048", s.fw_version("0000:05:00.0"));
  const std::string log = s.read_pkg_file("vxtflint.log");
  EXPECT_NE(std::string::npos, log.find("MAC 025ea7000003 Upgrade SUCCESS\n")) << log;
  EXPECT_EQ(std::string::npos, log.find("Upgrade failed")) << log;
  EXPECT_NE(std::string::npos, log.find("Run interrupted by signal 2 (")) << log;
}

// A service manager or `nohup` starts quillex with a signal ignored: that signal then
// does not stop the run after the flash, and every adapter is flashed.
TEST(SignalsDuringAFlash, SignalIgnoredAtStartStaysIgnored) {
  for (const char* name : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(name);
    sim::Server s(two_outdated(1000));
    const int status =
        run_script(s, "perl -e '$SIG{" + std::string(name) + "}=\"IGNORE\"; exec @ARGV or die' \"$Q\" -s "
                      "> /tmp/o 2> /tmp/e & p=$!\n" + kAwaitBurn + "kill -" + name + " $p\n"
                      "wait $p; echo $? > /tmp/rc\n");
    EXPECT_EQ(0, status) << s.read_pkg_file("../tmp/e");
    const std::map<std::string, int> expected{{"0000:03:00.0", 1}, {"0000:05:00.0", 1}};
    EXPECT_EQ(expected, burns_per_adapter(s));
    EXPECT_EQ("16.35.2000", s.fw_version("0000:05:00.0"));
    EXPECT_EQ(std::string::npos, s.read_pkg_file("vxtflint.log").find("Run interrupted"));
  }
}

}  // namespace
