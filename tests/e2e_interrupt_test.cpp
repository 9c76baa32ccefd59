// Interrupts outside a burn, on the simulated server: at a question, during the image
// lookup, during the queries and during the read-back after a flash. The run ends at
// once with 128 + signal, and a run that flashed an adapter still leaves the reboot
// marker and its summary behind; no child of the run is left running.
#include "e2e_hostile.h"
#include "e2e_support.h"

#include <nlohmann/json.hpp>

namespace {

using namespace hostile;
using nlohmann::json;

const std::string kFirst = "0000:03:00.0", kSecond = "0000:05:00.0";
const std::string kMarker = "*** System restart required ***\n";

// `start ARGS` starts quillex in the background with SIGINT at its default (a
// non-interactive shell would have it ignored), input from $IN, output in /tmp/o and
// /tmp/e; `await COND` polls a shell
// condition; `finish` waits for quillex, keeps its status in /tmp/rc and the children
// still running in /tmp/left.
const std::string kHarness = std::string("Q='") + QUILLEX_BIN + "'\n" +
    "start() { perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' \"$Q\" \"$@\" < \"${IN:-/dev/null}\" > /tmp/o 2> /tmp/e & "
    "p=$!; }\n"
    "await() { n=0; until eval \"$1\"; do sleep 0.02; n=$((n+1)); "
    "if [ $n -gt 2500 ]; then echo \"never: $1\" >&2; kill -KILL $p; return; fi; done; }\n"
    "finish() { wait $p; echo $? > /tmp/rc; pgrep -x 'vxtflint|getvltxinfo' > /tmp/left; true; }\n";

// The text of the log's last entry (tag and time cut off).
std::string last_entry(const std::string& log) {
  if (log.empty()) return "";
  const size_t at = log.rfind("\n[");
  const size_t start = at == std::string::npos ? 0 : at + 1;
  const std::string entry = log.substr(start, log.size() - start - 1);  // without the entry's own line end
  return entry.size() > 39 ? entry.substr(39) : entry;
}

struct Row {
  std::string name;
  std::function<void(sim::Machine&)> machine;  // changes to e2e::two_outdated(0)
  std::function<void(sim::Server&)> prepare;
  std::string script;      // after the harness
  int status;
  std::string out_end;     // what stdout ends with
  std::string err;         // stderr, exactly
  std::string last_log;    // the log's last entry
  std::vector<std::pair<std::string, std::string>> adapters;  // summary: address, outcome
  std::string interrupted_by;
};

void check(const Row& row) {
  SCOPED_TRACE(row.name);
  sim::Machine m = e2e::two_outdated(0);
  if (row.machine) row.machine(m);
  sim::Server s(m);
  if (row.prepare) row.prepare(s);
  const sim::Run r = s.run_command({"/bin/bash", "-c", kHarness + row.script}, "", 90);
  ASSERT_EQ(0, r.status) << r.err;
  const auto tmp = [&](const std::string& name) { return e2e::slurp(s.tmp_dir() + "/" + name); };
  EXPECT_EQ(std::to_string(row.status) + "\n", tmp("rc"));
  const std::string out = tmp("o");
  EXPECT_TRUE(out.size() >= row.out_end.size() && out.compare(out.size() - row.out_end.size(), std::string::npos,
                                                               row.out_end) == 0)
      << out.substr(out.size() > 600 ? out.size() - 600 : 0);
  EXPECT_EQ(row.err, tmp("e"));
  EXPECT_EQ("", tmp("left"));  // no query, lookup or burn outlives the run
  const std::string log = s.read_pkg_file("vxtflint.log");
  EXPECT_EQ(row.last_log, last_entry(log)) << log;
  EXPECT_EQ("", log_fault(log));

  const bool flashed = !row.adapters.empty() && row.adapters[0].second == "flashed";
  EXPECT_EQ(flashed ? kMarker : "", s.read_run_file("reboot-required"));
  std::map<std::string, int> burns;
  if (flashed) burns[kFirst] = 1;
  EXPECT_EQ(burns, e2e::burns_per_adapter(s));
  EXPECT_EQ(flashed ? "16.35.2000" : "16.33.1048", s.fw_version(kFirst));
  EXPECT_EQ("16.33.1048", s.fw_version(kSecond));

  const json doc = json::parse(tmp("s.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << tmp("s.json");
  EXPECT_EQ(row.status, doc["exit_status"]);
  EXPECT_EQ(row.interrupted_by, doc["interrupted_by"]);
  EXPECT_EQ(flashed, doc["reboot_required"]);
  std::vector<std::pair<std::string, std::string>> adapters;
  for (const json& a : doc["adapters"]) adapters.emplace_back(a["address"], a["outcome"]);
  EXPECT_EQ(row.adapters, adapters);
  for (const json& a : doc["adapters"]) {
    if (a["outcome"] == "not_reached") {
      EXPECT_EQ("the run was interrupted by " + row.interrupted_by, a["reason"]);
    }
  }
}

const std::string kOutside2 =
    "Interrupted by signal 2 (Interrupt) outside a firmware flash: no further adapter is flashed.\n";
const std::string kOutside15 =
    "Interrupted by signal 15 (Terminated) outside a firmware flash: no further adapter is flashed.\n";
const std::string kReason2 =
    "quillex: interrupted by SIGINT outside a firmware flash; no further adapter was flashed; see vxtflint.log\n";
const std::string kReason15 =
    "quillex: interrupted by SIGTERM outside a firmware flash; no further adapter was flashed; see vxtflint.log\n";

TEST(InterruptsOutsideAFlash, AtAQuestionAfterAFlash) {
  check({"SIGINT at the second question", nullptr, nullptr,
         "mkfifo /tmp/in; exec 3<>/tmp/in\n"
         "IN=/tmp/in start --summary /tmp/s.json\n"
         "echo y >&3\n"
         "await 'grep -q Verified vxtflint.log && [ $(grep -c \"Would you like\" /tmp/o) = 2 ]'\n"
         "kill -INT $p; finish\n",
         130, "Would you like to flash the firmware?\n y/n/q (y):" + kOutside2, "", kOutside2,
         {{kFirst, "flashed"}, {kSecond, "not_reached"}}, "SIGINT"});
}

TEST(InterruptsOutsideAFlash, DuringTheImageLookupAfterAFlash) {
  const auto pellam = [](sim::Machine& m) {
    for (auto& e : m.catalogue) e.fwFile = "Pellam-" + e.fwFile;
    m.getvltxinfo_answer = {{kFirst, "srv1#Pellam-fw-3.bin"}, {kSecond, "srv1#Pellam-fw-5.bin"}};
    m.getvltxinfo_delay_ms = 1500;
  };
  const auto report_of_both = [](sim::Server& s) {
    s.write_pkg_file("r.xml", report(device("03", kUpgrade, "VLX000000003", "VX-5", "b8:59:9f:00:00:03") +
                                     device("05", kUpgrade, "VLX000000005", "VX-5", "b8:59:9f:00:00:05")));
  };
  check({"SIGTERM while the second device's image is looked up", pellam, report_of_both,
         "start -u r.xml --summary /tmp/s.json\n"
         "await 'grep -q Verified vxtflint.log && pgrep -f \"getvltxinfo imgfile " + kSecond + "\" > /dev/null'\n"
         "kill -TERM $p; finish\n",
         143, "", kReason15, kOutside15,
         {{kFirst, "flashed"}, {kSecond, "not_reached"}}, "SIGTERM"});
}

TEST(InterruptsOutsideAFlash, DuringTheQueriesAndTheReadBack) {
  check({"SIGINT while the adapters are queried", [](sim::Machine& m) { m.query_delay_ms = 30000; }, nullptr,
         "start -s --summary /tmp/s.json\n"
         "await 'pgrep -x vxtflint > /dev/null'\n"
         "kill -INT $p; finish\n",
         130, "", kReason2, kOutside2, {},
         "SIGINT"});
  // The read-back is part of the flash: it completes, and the run ends after it.
  const std::string in_flash = "Run interrupted by signal 2 (Interrupt) during a firmware flash: the flash was "
                               "allowed to finish, no further adapter is flashed.\n";
  check({"SIGINT while the flashed adapter is read back", [](sim::Machine& m) { m.query_delay_ms = 1500; }, nullptr,
         "start -s --summary /tmp/s.json\n"
         "await 'grep -q \"Upgrade SUCCESS\" vxtflint.log'\n"
         "kill -INT $p; finish\n"
         "grep -c '] Verified: " + kFirst + " reports firmware 16.35.2000 after the flash$' vxtflint.log >> /tmp/o\n",
         130, "1\n",
         "quillex: interrupted by SIGINT during a firmware flash; the flash finished, no further adapter was flashed; "
         "see vxtflint.log\n",
         in_flash, {{kFirst, "flashed"}, {kSecond, "not_reached"}}, "SIGINT"});
}

}  // namespace
