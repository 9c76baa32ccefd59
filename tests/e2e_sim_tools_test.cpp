// The simulated server's slow and misbehaving tools: timed queries, a tool that refuses
// to run twice at once, descriptor census, lingering children, the /dev/log capture and
// runs as another user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim.h"

namespace {

sim::Machine two_adapters() {
  sim::Machine m;
  sim::Function f;
  f.addr = "0000:03:00.0";
  m.functions.push_back(f);
  f.addr = "0000:04:00.0";
  m.functions.push_back(f);
  return m;
}

const std::string kQuery3 = "./nic_fw/vxtflint -d 0000:03:00.0 q";
const std::string kQuery4 = "./nic_fw/vxtflint -d 0000:04:00.0 q";

// Two queries side by side, then one on its own: the call times show which overlapped.
TEST(SimFlashTool, QueriesTakeTheirDelayAndRecordStartAndEnd) {
  sim::Machine m = two_adapters();
  m.query_delay_ms = 300;
  sim::Server s(m);
  const double before = sim::seconds_now();
  sim::Run r = s.run_command(
      {"sh", "-c", kQuery3 + " > a & " + kQuery4 + " > b; wait; " + kQuery3 + " > c; cat a b c | grep -c 'FW Version:'"});
  const double after = sim::seconds_now();
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("3\n", r.out);
  ASSERT_EQ(3u, r.calls.size());
  ASSERT_EQ(r.flint_calls.size(), r.calls.size());
  for (const auto& c : r.calls) {
    EXPECT_LE(before, c.start);
    EXPECT_GE(c.end - c.start, 0.3);
    EXPECT_LE(c.end, after);
  }
  // The last call in the log is the lone third query; the first two ran together.
  EXPECT_EQ((std::vector<std::string>{"./nic_fw/vxtflint", "-d", "0000:03:00.0", "q"}), r.calls[2].argv);
  EXPECT_TRUE(r.calls[0].overlaps(r.calls[1]));
  EXPECT_FALSE(r.calls[2].overlaps(r.calls[0]));
  EXPECT_FALSE(r.calls[2].overlaps(r.calls[1]));
  EXPECT_EQ(3u, s.all_calls().size());
}

TEST(SimFlashTool, AQueryBesideAnotherFailsWhenTheToolRefusesToRunTwice) {
  sim::Machine m = two_adapters();
  m.query_delay_ms = 300;
  m.query_fail_when_concurrent = true;
  sim::Server s(m);
  sim::Run r = s.run_command({"sh", "-c",
                              kQuery3 + " > /dev/null & sleep 0.1; " + kQuery4 + "; echo rc=$?; wait $!; echo rc=$?; " +
                                  kQuery4 + " | grep -c 'FW Version:'"});
  EXPECT_EQ(
      "error: device busy: another instance of the flash tool holds it, try again later\nrc=1\nrc=0\n1\n",
      r.out);
}

// The census sees exactly what the caller leaked, whatever the tool's own workings.
TEST(SimTools, FdCensusListsTheDescriptorsACallInherited) {
  sim::Machine m = two_adapters();
  m.fd_census = true;
  sim::Server s(m);
  sim::Run r = s.run_command(
      {"sh", "-c", kQuery3 + " > /dev/null; " + kQuery3 + " 7< /dev/null > /dev/null; ./getvltxinfo imgfile x 5>&1 9>&1"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2, 7}}), r.flint_fds);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 7}), r.calls[1].fds);
  EXPECT_EQ((std::vector<std::vector<int>>{{0, 1, 2, 5, 9}}), r.getvltxinfo_fds);

  s.machine().fd_census = false;
  s.apply();
  r = s.run_command({"sh", "-c", kQuery3 + " 7< /dev/null > /dev/null; ./getvltxinfo imgfile x"});
  EXPECT_EQ((std::vector<std::vector<int>>{{}}), r.flint_fds);
  EXPECT_TRUE(r.getvltxinfo_fds.empty());
}

// The tool itself ends at once; its helper keeps the pipe open, so a reader of the
// pipe waits for the helper.
TEST(SimFlashTool, LingeringChildHoldsTheOutputPipeAfterTheToolExits) {
  sim::Machine m = two_adapters();
  m.lingering_child_ms = 800;
  sim::Server s(m);
  const double before = sim::seconds_now();
  sim::Run r = s.run_command({"sh", "-c", kQuery3 + " | wc -l"});
  const double after = sim::seconds_now();
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(1u, r.calls.size());
  EXPECT_LT(r.calls[0].end - r.calls[0].start, 0.5);
  EXPECT_GE(after - before, 0.8);
}

TEST(SimFlashTool, BurnReadsALineFromStdinFirst) {
  sim::Machine m = two_adapters();
  m.burn_reads_stdin = true;
  m.catalogue.resize(1);
  m.catalogue[0].psid = m.functions[0].psid;
  m.catalogue[0].rom = "16.36.1000";
  m.catalogue[0].fwFile = "a.bin";
  sim::Server s(m);
  const std::string burn = "./nic_fw/vxtflint -y -d 0000:03:00.0 -i ./nic_fw/a.bin b";
  sim::Run r = s.run_command({"sh", "-c", burn + " > /dev/null; " + burn + " < /dev/null > /dev/null"}, "yes\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"yes", "<EOF>"}), r.burn_stdin);
  EXPECT_EQ("16.36.1000", s.fw_version("0000:03:00.0"));
}

TEST(SimTools, ImageLookupCanBeSlowAndAnswerAVeryLongLine) {
  sim::Machine m = two_adapters();
  m.getvltxinfo_answer = {{"0000:03:00.0", "srv#a.bin"}};
  m.getvltxinfo_delay_ms = 300;
  m.getvltxinfo_answer_bytes = 1 << 20;
  sim::Server s(m);
  const double before = sim::seconds_now();
  sim::Run r = s.run_command({"sh", "-c", "./getvltxinfo imgfile 0000:03:00.0 | wc -c; ./getvltxinfo imgfile 0000:03:00.0 | head -c 12"});
  EXPECT_GE(sim::seconds_now() - before, 0.6);
  EXPECT_EQ("1048577\nsrv#a.binxxx", r.out);
}

// syslog(3) from inside the server reaches Run::syslog; nothing reaches the host's log.
TEST(SimRunner, CapturesDatagramsSentToDevLog) {
  sim::Server s(two_adapters());
  sim::Run r = s.run_command(
      {"sh", "-c", "logger -t quillex -p daemon.err 'first entry' && logger -t quillex -p daemon.info second && ls -l /dev/null"});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(2u, r.syslog.size());
  EXPECT_EQ(0u, r.syslog[0].find("<27>")) << r.syslog[0];
  EXPECT_NE(std::string::npos, r.syslog[0].find("quillex")) << r.syslog[0];
  EXPECT_EQ(r.syslog[0].size() - 11, r.syslog[0].rfind("first entry")) << r.syslog[0];
  EXPECT_EQ(0u, r.syslog[1].find("<30>")) << r.syslog[1];
  EXPECT_EQ('c', r.out[0]);  // /dev/null is still the character device
  EXPECT_TRUE(s.run_command({"true"}).syslog.empty());
}

TEST(SimRunner, RunsAsAnotherUserAndKeepsAPrivateRun) {
  sim::Server s(two_adapters());
  s.set_quillex_bin("/usr/bin/id");
  sim::Run r = s.run_as(65534, {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("uid=65534(nobody) gid=65534(nogroup) groups=65534(nogroup)\n", r.out);
  r = s.run_command({"sh", "-c", "echo marked > /run/reboot-required"});
  EXPECT_EQ("marked\n", s.read_run_file("reboot-required"));
  EXPECT_EQ("", s.read_run_file("reboot-required.pkgs"));
}

}  // namespace
