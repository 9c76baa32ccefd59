// Burns side by side (--parallel N) on the simulated server, judged by the flash tool's
// own start and end times per call: at most N at once and in listing order, never two
// functions of one PCI device at once (nor a read-back beside a burn of its device),
// the lock held until the last burn has ended when quillex is killed, an interrupt
// that lets the running burns finish and starts no other, a failing burn beside
// succeeding ones, and output that stays whole line by line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_hostile.h"
#include "e2e_support.h"
#include "sim.h"

namespace {

using nlohmann::json;

// `n` outdated adapters at 0000:03:00.0, 0000:04:00.0, ...; every burn takes `delay_ms`.
sim::Machine outdated(int n, int delay_ms) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  for (int i = 0; i < n; ++i) {
    const std::string addr = "0000:0" + std::to_string(3 + i) + ":00.0";
    m.functions.push_back(e2e::adapter(addr, "16.33.1048"));
    m.catalogue.push_back(e2e::offer(addr, "16.35.2000"));
  }
  m.burn_delay_ms = delay_ms;
  return m;
}

std::string address_of(const sim::Call& c) {
  for (size_t i = 0; i + 1 < c.argv.size(); ++i)
    if (c.argv[i] == "-d") return c.argv[i + 1];
  return "";
}

std::vector<sim::Call> calls_ending(const std::vector<sim::Call>& calls, const std::string& last) {
  std::vector<sim::Call> out;
  for (const sim::Call& c : calls)
    if (!c.argv.empty() && c.argv.back() == last) out.push_back(c);
  return out;
}

// The most calls running at one time.
size_t most_at_once(const std::vector<sim::Call>& calls) {
  size_t most = 0;
  for (const sim::Call& c : calls) {
    size_t n = 0;
    for (const sim::Call& o : calls)
      if (o.start <= c.start && c.start < o.end) ++n;
    most = std::max(most, n);
  }
  return most;
}

// stdout's lines under "[ADDR] ", by address, the prefix cut off; every line after the
// banner and before the run's last words must carry one.
std::map<std::string, std::vector<std::string>> relayed_lines(const std::string& out) {
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.size() >= 15 && line[0] == '[' && line[13] == ']' && line[14] == ' ')
      lines[line.substr(1, 12)].push_back(line.substr(15));
  return lines;
}

// What the stand-in prints for a successful silent burn from 16.33.1048 to 16.35.2000.
const std::vector<std::string> kBurnLines = {"",
                                             "Installed version:  16.33.1048",
                                             "Image version:      16.35.2000",
                                             "",
                                             "Burning image: 0%",
                                             "Burning image: 25%",
                                             "Burning image: 50%",
                                             "Burning image: 75%",
                                             "Burning image: 100%",
                                             "Image verified: OK",
                                             "",
                                             "note: the new image takes effect after a reset or reboot"};

// "0000:03:00.1" -> "0000:03:00".
std::string device_of(const std::string& addr) { return addr.substr(0, addr.rfind('.')); }

// Each burn's read-back query starts after the burn has ended and overlaps no burn of
// its PCI device.
void expect_read_back_after_each_burn(const std::vector<sim::Call>& calls, const std::vector<std::string>& flashed) {
  const std::vector<sim::Call> burns = calls_ending(calls, "b");
  const std::vector<sim::Call> queries = calls_ending(calls, "q");
  for (const std::string& addr : flashed) {
    SCOPED_TRACE(addr);
    const auto burn = std::find_if(burns.begin(), burns.end(), [&](const sim::Call& c) { return address_of(c) == addr; });
    ASSERT_NE(burns.end(), burn);
    const auto read_back = std::find_if(queries.begin(), queries.end(), [&](const sim::Call& q) {
      return address_of(q) == addr && q.start >= burn->end;
    });
    ASSERT_NE(queries.end(), read_back) << "no read-back";
    for (const sim::Call& b : burns)
      if (device_of(address_of(b)) == device_of(addr)) {
        EXPECT_FALSE(read_back->overlaps(b)) << address_of(b);
      }
  }
}

struct WaveCase {
  std::string name;
  std::vector<std::string> args;
  size_t at_once;  // the most burns seen at one time
  std::vector<std::vector<size_t>> waves;  // burns (listing order) by wave
};

TEST(ParallelBurns, AtMostNAtOnceWaveAfterWaveInListingOrder) {
  const WaveCase cases[] = {
      {"-s --parallel 2", {"-s", "--parallel", "2"}, 2, {{0, 1}, {2, 3}, {4}}},
      {"-y --parallel 16", {"-y", "--parallel=16"}, 5, {{0, 1, 2, 3, 4}}},
      {"-s -f --parallel 3", {"-sf", "--parallel", "3"}, 3, {{0, 1, 2}, {3, 4}}},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Server s(outdated(5, 600));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--summary", "/tmp/s.json"});
    const sim::Run r = s.run(args);
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> flashed;
    for (const auto& f : s.machine().functions) flashed.push_back(f.addr);
    // The burns in listing order, and the order quillex started them in: its flash
    // history's "started" records (the tools' own start times race within a wave).
    std::map<std::string, sim::Call> by_address;
    for (const sim::Call& b : calls_ending(r.calls, "b")) by_address[address_of(b)] = b;
    ASSERT_EQ(5u, by_address.size());
    std::vector<sim::Call> burns;
    for (const std::string& addr : flashed) burns.push_back(by_address[addr]);
    std::vector<std::string> started;
    std::istringstream journal(e2e::slurp(s.root() + "/history/history.jsonl"));
    for (std::string line; std::getline(journal, line);) {
      const json rec = json::parse(line, nullptr, false);
      if (rec.value("record", "") == "started") started.push_back(rec.value("address", ""));
    }
    EXPECT_EQ(flashed, started);  // started in listing order
    EXPECT_EQ(c.at_once, most_at_once(burns));
    // A wave starts once the wave before it has ended, read-backs included.
    for (size_t w = 1; w < c.waves.size(); ++w)
      for (size_t later : c.waves[w])
        for (size_t earlier : c.waves[w - 1]) EXPECT_GE(burns[later].start, burns[earlier].end) << later;
    expect_read_back_after_each_burn(r.calls, flashed);
    // Each burn's output whole, line by line under its address.
    const auto lines = relayed_lines(r.out);
    for (const std::string& addr : flashed) {
      ASSERT_EQ(1u, lines.count(addr)) << r.out;
      EXPECT_EQ(kBurnLines, lines.at(addr)) << addr;
      EXPECT_EQ("16.35.2000", s.fw_version(addr));
    }
    const json doc = json::parse(e2e::slurp(s.tmp_dir() + "/s.json"), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    for (const json& a : doc["adapters"]) {
      EXPECT_EQ("flashed", a["outcome"]);
      EXPECT_TRUE(a["burn_started"].is_string() && a["burn_ended"].is_string()) << a.dump();
      EXPECT_LE(a["burn_started"].get<std::string>(), a["burn_ended"].get<std::string>());
    }
  }
}

// A report may name two functions of one device: their burns take turns, as does the
// read-back of the first; a burn of another device runs beside the second. --plan
// shows these waves.
TEST(ParallelBurns, TwoFunctionsOfOneDeviceNeverOverlap) {
  sim::Machine m = hostile::base();
  m.functions = {hostile::adapter("0000:03:00.0"), hostile::adapter("0000:03:00.1"), hostile::adapter("0000:04:00.0")};
  m.burn_delay_ms = 600;
  sim::Server s(m);
  std::string second = hostile::device("03");
  second.replace(second.find("funcnumber value=\"0\""), 20, "funcnumber value=\"1\"");
  s.write_pkg_file("r.xml", hostile::report(hostile::device("03") + second + hostile::device("04")));

  const sim::Run plan = s.run({"--plan", "-u", "r.xml", "--parallel", "4"});
  EXPECT_EQ(0, plan.status) << plan.err;
  EXPECT_TRUE(hostile::contains(plan.out, "Burns side by side (--parallel 4), wave after wave:\n"
                                          "    wave 1  0000:03:00.0\n"
                                          "    wave 2  0000:03:00.1 0000:04:00.0\n"))
      << plan.out;
  const sim::Run plan_json = s.run({"--plan", "--json", "-u", "r.xml", "--parallel", "4"});
  const json doc = json::parse(plan_json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << plan_json.out;
  EXPECT_EQ(4, doc["parallel"]);
  EXPECT_EQ(json::parse(R"([["0000:03:00.0"], ["0000:03:00.1", "0000:04:00.0"]])"), doc["waves"]);

  const sim::Run r = s.run({"-u", "r.xml", "--parallel", "4"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::vector<sim::Call> burns = calls_ending(r.calls, "b");
  ASSERT_EQ(3u, burns.size());
  std::map<std::string, sim::Call> by;
  for (const sim::Call& b : burns) by[address_of(b)] = b;
  EXPECT_FALSE(by["0000:03:00.0"].overlaps(by["0000:03:00.1"]));
  EXPECT_TRUE(by["0000:03:00.1"].overlaps(by["0000:04:00.0"]));
  expect_read_back_after_each_burn(r.calls, {"0000:03:00.0", "0000:03:00.1", "0000:04:00.0"});
}

// `start ARGS`: quillex in the background, SIGINT at its default, output in /tmp/o and
// /tmp/e; `await COND` polls a shell condition; `finish` waits for quillex and keeps its
// status in /tmp/rc.
const std::string kHarness = std::string("Q='") + QUILLEX_BIN + "'\n" +
    "start() { perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' \"$Q\" \"$@\" < /dev/null > /tmp/o 2> /tmp/e & "
    "p=$!; }\n"
    "await() { n=0; until eval \"$1\"; do sleep 0.02; n=$((n+1)); "
    "if [ $n -gt 2500 ]; then echo \"never: $1\" >&2; kill -KILL $p; return; fi; done; }\n"
    "finish() { wait $p; echo $? > /tmp/rc; true; }\n";

// The burns hold the lock directory's lock (the lock file's is the run's own).
const std::string kLockDir = "/run/quillex";

// Killed while three burns run, of which the first ends early: the lock stays held
// until the last of them has ended; no burn is cut.
TEST(ParallelBurns, SigkillKeepsTheLockUntilTheLastBurnEnds) {
  sim::Server s(outdated(3, 300));
  // The burns of 04 and 05 take 3 s longer.
  hostile::replace_flash_tool(s, "case \" $* \" in *' 0000:03:00.0 '*) ;; *) sleep 3;; esac\n" + hostile::kRealBurn);
  const std::string script = kHarness +
      "start -s --parallel 3\n"
      // Burns only: the queries before them run the flash tool side by side too.
      "burns() { pgrep -c -f 'vxtflint.* b$'; }\n"
      "await '[ $(burns) = 3 ]'\n"
      "kill -KILL $p; finish\n"
      "await '[ $(burns) = 2 ]'\n"  // the burn of 03 has ended
      "flock -n " + kLockDir + " true; echo $? > /tmp/held\n"
      "\"$Q\" -s > /dev/null 2> /tmp/e2; echo $? > /tmp/rc2\n"
      "await '[ $(burns) = 0 ]'\n"
      "flock -n " + kLockDir + " true; echo $? > /tmp/free\n";
  const sim::Run r = s.run_command({"/bin/bash", "-c", script}, "", 90);
  ASSERT_EQ(0, r.status) << r.err;
  const auto tmp = [&](const std::string& name) { return e2e::slurp(s.tmp_dir() + "/" + name); };
  EXPECT_EQ("137\n", tmp("rc"));
  EXPECT_EQ("1\n", tmp("held"));
  EXPECT_EQ("1\n", tmp("rc2"));
  EXPECT_EQ(
      "FWUPG_ERROR: another quillex run is using the adapters of this server (lock /run/quillex/quillex.lock is "
      "held); nothing was flashed. Run again once it has ended.\n",
      tmp("e2"));
  EXPECT_EQ("0\n", tmp("free"));
  for (const auto& f : s.machine().functions) EXPECT_EQ("16.35.2000", s.fw_version(f.addr)) << f.addr;
}

// SIGTERM during the first wave: both its burns finish and are read back, the third is
// never started and is not reached; the run ends with 143.
TEST(ParallelBurns, SigtermLetsTheRunningBurnsFinishAndStartsNone) {
  sim::Server s(outdated(3, 1500));
  const std::string script = kHarness +
      "start -s --parallel 2 --summary /tmp/s.json\n"
      "await '[ $(grep -c \"Burning image: 0%\" /tmp/o) = 2 ]'\n"
      "kill -TERM $p; finish\n";
  const sim::Run r = s.run_command({"/bin/bash", "-c", script}, "", 90);
  ASSERT_EQ(0, r.status) << r.err;
  const auto tmp = [&](const std::string& name) { return e2e::slurp(s.tmp_dir() + "/" + name); };
  EXPECT_EQ("143\n", tmp("rc"));
  EXPECT_EQ("quillex: interrupted by SIGTERM during a firmware flash; the flash finished, no further adapter was "
            "flashed; see vxtflint.log\n",
            tmp("e"));
  EXPECT_EQ((std::map<std::string, int>{{"0000:03:00.0", 1}, {"0000:04:00.0", 1}}), e2e::burns_per_adapter(s));
  EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
  EXPECT_EQ("16.35.2000", s.fw_version("0000:04:00.0"));
  EXPECT_EQ("16.33.1048", s.fw_version("0000:05:00.0"));
  const std::string log = s.read_pkg_file("vxtflint.log");
  EXPECT_TRUE(hostile::contains(log, "Verified: 0000:03:00.0 reports firmware 16.35.2000 after the flash\n"));
  EXPECT_TRUE(hostile::contains(log, "Verified: 0000:04:00.0 reports firmware 16.35.2000 after the flash\n"));
  EXPECT_TRUE(hostile::contains(log, "Run interrupted by signal 15 (Terminated) during a firmware flash"));
  EXPECT_EQ("", hostile::log_fault(log));
  const json doc = json::parse(tmp("s.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << tmp("s.json");
  EXPECT_EQ("SIGTERM", doc["interrupted_by"]);
  std::vector<std::string> outcomes;
  for (const json& a : doc["adapters"]) outcomes.push_back(a["outcome"]);
  EXPECT_EQ((std::vector<std::string>{"flashed", "flashed", "not_reached"}), outcomes);
  EXPECT_EQ("the run was interrupted by SIGTERM", doc["adapters"][2]["reason"]);
  EXPECT_TRUE(doc["adapters"][2]["burn_started"].is_null());
}

// A burn that fails beside two that succeed: its outcome and log lines when it ends,
// the others read back; the run ends with status 2 and the reboot marker, and the
// flash history has each burn's two records.
TEST(ParallelBurns, AFailingBurnBesideSucceedingOnes) {
  sim::Machine m = outdated(3, 300);
  m.burn_fail = {"0000:04:00.0"};
  sim::Server s(m);
  const sim::Run r = s.run({"-y", "--parallel", "3", "--summary", "/tmp/s.json"});
  EXPECT_EQ(2, r.status) << r.err;
  const std::string end = "\nNIC firmware update completed with errors. \n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(end, r.out.substr(r.out.size() - end.size()));
  EXPECT_TRUE(hostile::contains(r.out, "Firmware Flashed:\tSUCCESS  for interface 0000:03:00.0\n\n"));
  EXPECT_TRUE(hostile::contains(r.out, "Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n\n"));
  EXPECT_FALSE(hostile::contains(r.out, "SUCCESS  for interface 0000:04:00.0"));
  const auto lines = relayed_lines(r.out);
  ASSERT_EQ(1u, lines.count("0000:04:00.0"));
  EXPECT_EQ("error: burning failed: flash write verification failed at 0x00a40000", lines.at("0000:04:00.0").back());
  const std::string log = s.read_pkg_file("vxtflint.log");
  EXPECT_TRUE(hostile::contains(log, "Upgrade failed\n ./nic_fw/vxtflint -y -d 0000:04:00.0 -i ./nic_fw/fw-4.bin b\n"));
  EXPECT_FALSE(hostile::contains(log, "Verified: 0000:04:00.0"));
  EXPECT_EQ("", hostile::log_fault(log));
  expect_read_back_after_each_burn(r.calls, {"0000:03:00.0", "0000:05:00.0"});
  EXPECT_EQ("*** System restart required ***\n", s.read_run_file("reboot-required"));
  std::vector<std::string> outcomes;
  const json doc = json::parse(e2e::slurp(s.tmp_dir() + "/s.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  for (const json& a : doc["adapters"]) outcomes.push_back(a["outcome"]);
  EXPECT_EQ((std::vector<std::string>{"flashed", "failed", "flashed"}), outcomes);
  // The flash history: a "started" and an "ended" record per burn.
  std::map<std::string, std::string> address, ended;  // by record id; by address
  std::istringstream journal(e2e::slurp(s.root() + "/history/history.jsonl"));
  for (std::string line; std::getline(journal, line);) {
    const json rec = json::parse(line, nullptr, false);
    const std::string id = rec.value("id", "");
    if (rec.value("record", "") == "started") address[id] = rec.value("address", "");
    if (rec.value("record", "") == "ended") ended[address.at(id)] = rec.value("outcome", "");
  }
  EXPECT_EQ(3u, address.size());
  EXPECT_EQ((std::map<std::string, std::string>{
                {"0000:03:00.0", "flashed"}, {"0000:04:00.0", "failed"}, {"0000:05:00.0", "flashed"}}),
            ended);
}

// A console closed while burns run side by side cuts none of them: every adapter is
// flashed and read back, and the run ends as usual.
TEST(ParallelBurns, AClosedConsoleCutsNoBurn) {
  sim::Server s(outdated(3, 600));
  const sim::Run r = s.run_command(
      {"/bin/bash", "-c",
       std::string("'") + QUILLEX_BIN + "' -s --parallel 3 2>/dev/null | head -c 1 > /dev/null; "
       "echo ${PIPESTATUS[0]} > /tmp/rc"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("0\n", e2e::slurp(s.tmp_dir() + "/rc"));
  const std::string log = s.read_pkg_file("vxtflint.log");
  for (const auto& f : s.machine().functions) {
    EXPECT_EQ("16.35.2000", s.fw_version(f.addr)) << f.addr;
    EXPECT_TRUE(hostile::contains(log, "Verified: " + f.addr + " reports firmware 16.35.2000 after the flash\n"));
  }
}

// Refused command lines: one line on stderr, status 1, nothing else said or run.
TEST(ParallelBurns, RefusedWithOneLineAndStatusOne) {
  sim::Server s(outdated(2, 0));
  const std::string number = "quillex: option --parallel needs a number from 1 to 16\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--parallel", "2"},
       "quillex: --parallel does not work with the interactive update: its questions and burns take turns by design; "
       "use -s, -s -f, -y or -u FILE\n"},
      {{"-c", "--parallel", "2"}, "quillex: --parallel works only with -s, -s -f, -y or -u FILE\n"},
      {{"-d", "--parallel=2"}, "quillex: --parallel works only with -s, -s -f, -y or -u FILE\n"},
      {{"-s", "--parallel", "0"}, number},
      {{"-y", "--parallel", "17"}, number},
      {{"--history", "--parallel", "2"}, "quillex: --history works only alone or with --json\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const sim::Run r = s.run(args, "y\ny\n");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(err, r.err);
    EXPECT_TRUE(r.flint_calls.empty());
  }
}

// --parallel 1 changes nothing: the same console, log (times aside), status and calls
// as without the option.
TEST(ParallelBurns, ParallelOneIsTheSequentialRun) {
  const auto run = [](const std::vector<std::string>& args) {
    sim::Machine m = outdated(2, 0);
    m.burn_fail = {"0000:04:00.0"};
    sim::Server s(m);
    sim::Run r = s.run(args);
    std::string log;  // the entries without their times
    std::istringstream in(r.log);
    for (std::string line; std::getline(in, line);) log += (line.size() >= 39 && line[12] == '[' ? line.substr(39) : line) + "\n";
    std::vector<std::vector<std::string>> calls = r.burns();  // the queries run side by side, in any order
    return std::make_tuple(r.status, r.out, r.err, log, calls);
  };
  for (const std::vector<std::string>& form : {std::vector<std::string>{"-s"}, {"-y"}}) {
    std::vector<std::string> one = form;
    one.insert(one.end(), {"--parallel", "1"});
    auto plain = run(form), parallel_one = run(one);
    // Scratch file names differ from run to run.
    for (auto* t : {&plain, &parallel_one})
      for (std::string* text : {&std::get<1>(*t), &std::get<3>(*t)})
        for (size_t at; (at = text->find("/tmp/data")) != std::string::npos;) text->replace(at, 15, "/tmp/SCRATCH");
    EXPECT_EQ(plain, parallel_one) << form[0];
  }
}

}  // namespace
