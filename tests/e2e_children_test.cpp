// Every child that quillex starts on the simulated server: what it reads, how long it
// may take, and what becomes of its output.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "e2e_hostile.h"

namespace {

using namespace hostile;

// The console after the banner (its closing rule and the empty line).
std::string after_banner(const std::string& out) {
  const std::string end = std::string(98, '#') + "\n\n";
  const size_t at = out.find(end);
  return at == std::string::npos ? "<no banner>" + out : out.substr(at + end.size());
}

TEST(Children, EveryChildReadsDevNullInEveryMode) {
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> change;
    std::function<void(sim::Server&)> prepare;
    Argv args;
    std::set<std::string> tools;  // "<tool> <last argument>" that must have run
  };
  const Case cases[] = {
      {"interactive update", nullptr, nullptr, {}, {"mokutil --sb-state", "vxtflint q", "vxtflint b"}},
      {"Secure Boot on, -c",
       [](sim::Machine& m) {
         m.mokutil_line = "SecureBoot enabled";
         m.vxt_present = true;
         m.system_flint_present = true;
         m.packaged_flint_present = false;
       },
       nullptr, {"-c"}, {"mokutil --sb-state", "vxt status", "vxt start", "flint --help", "flint q"}},
      {"-u with the image from the lookup", [](sim::Machine& m) {
         m.catalogue[0].fwFile = "Pellam_one.bin";
         m.getvltxinfo_answer = {{kAddr, "srv1#" + kImage}};
       },
       [](sim::Server& s) {
         s.write_pkg_file("nic_fw/" + kImage, "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n");
         s.write_pkg_file("r.xml", report(device("03")));
       },
       {"-u", "r.xml"}, {"getvltxinfo " + kAddr, "vxtflint b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = base();
    if (c.change) c.change(m);
    sim::Server s(m);
    if (c.prepare) c.prepare(s);
    // quillex's own input holds answers: a child that shared it would show its path.
    const sim::Run r = s.run(c.args, "y\ny\ny\n");
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::set<std::string> ran;
    for (const std::string& line : r.child_stdin) {
      const size_t tab = line.find('\t');
      ASSERT_NE(std::string::npos, tab) << line;
      ran.insert(line.substr(0, tab));
      EXPECT_EQ("/dev/null", line.substr(tab + 1)) << line;
    }
    for (const std::string& tool : c.tools) EXPECT_EQ(1u, ran.count(tool)) << tool << " did not run";
  }
}

TEST(Children, HangingSecureBootProbeCommandEndsTheRunAtItsLimit) {
  const std::string status_out = "vxt: service state of the simulated server\n";
  const std::string start_out = "vxt: starting service\n";
  auto stopped = [](const std::string& command) {
    return "\nERROR: \"" + command + "\" did not end within 60 seconds; it was stopped\n"
           "Unable to determine the boot mode\n";
  };
  struct Case {
    std::string hangs;
    std::string after_banner;
  };
  const Case cases[] = {
      {"mokutil", stopped("/usr/bin/mokutil --sb-state")},
      {"vxt status", stopped("/usr/bin/vxt status")},
      {"vxt start", status_out + stopped("/usr/bin/vxt start")},
      {"flint --help", status_out + start_out + stopped("/usr/bin/flint --help > /dev/null")},
  };
  // Each case waits out the limit: side by side, they take it once.
  std::vector<std::future<sim::Run>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&c] {
      sim::Machine m = base();
      m.mokutil_line = "SecureBoot enabled";
      m.vxt_present = true;
      m.system_flint_present = true;
      m.probe_hangs = {c.hangs};
      sim::Server s(m);
      return s.run({"-c"}, "", 100);  // a run that waited for the command would be killed here
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].hangs);
    const sim::Run r = runs[i].get();
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(cases[i].after_banner, after_banner(r.out));
    EXPECT_EQ("", r.log);  // no mode ran
  }
}

TEST(Children, HangingQueriesAreStoppedOnceAndNotRunAgain) {
  sim::Machine m = base();
  m.functions = {adapter("0000:03:00.0"), adapter("0000:04:00.0"), adapter("0000:05:00.0")};
  m.functions[1].psid = "VLX0000000018";
  m.functions[2].psid = "VLX0000000019";
  m.query_delay_ms = 90000;
  sim::Server s(m);
  // Each query is stopped at 60 s; run again alone, they would take 60 s more each.
  const sim::Run r = s.run({"-c"}, "", 110);
  // No query answered: the table could not be read.
  EXPECT_EQ(2, r.status) << r.err;
  EXPECT_EQ("quillex: the firmware version and PSID of no Veltrix adapter could be read (0000:03:00.0 query failed: "
            "the flash tool did not answer within 60 seconds)\n",
            r.err);
  ASSERT_EQ(3u, r.calls.size());
  std::set<std::string> queried;
  for (const sim::Call& c : r.calls) {
    queried.insert(c.argv[2]);
    EXPECT_EQ(0, c.end) << c.argv[2] << " was not stopped";
  }
  EXPECT_EQ((std::set<std::string>{"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"}), queried);
}

TEST(Children, PsidMismatchFarIntoAHugeBurnOutputIsFound) {
  struct Case {
    const char* name;
    bool mismatch;
    std::string logged;
  };
  const Case cases[] = {
      {"PSID mismatch in the middle of 40 MiB", true, "Fimware upgrade on this device is not supported\n"},
      {"another failure in the middle of 40 MiB", false, "Upgrade failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = base();
    m.burn_output_bytes = 40 << 20;  // 20 MiB before the tool's verdict, 20 MiB after
    if (c.mismatch) m.catalogue[0].image_psid = "VLX0000000099";
    else m.burn_fail = {kAddr};
    sim::Server s(m);
    const sim::Run r = s.run({"-s"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1u, r.burns().size());
    EXPECT_GT(r.out.size(), size_t{40} << 20);  // all of it relayed
    EXPECT_TRUE(contains(r.log, "[ERROR]    ")) << r.log;
    EXPECT_TRUE(contains(r.log, "] " + c.logged + " ./nic_fw/vxtflint -s -y -d " + kAddr)) << r.log;
    EXPECT_EQ("16.33.1048", s.fw_version(kAddr));
  }
}

}  // namespace
