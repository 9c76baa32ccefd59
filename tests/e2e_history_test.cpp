// The flash history on the simulated server: the journal of every burn in
// /var/lib/quillex, `--history`, a flash cut by a power loss reported once by the next
// run, and a journal that cannot be kept, which never stops a flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::burns_per_adapter;
using e2e::slurp;
using e2e::two_outdated;
using nlohmann::json;
using Args = std::vector<std::string>;

// root()/history on the host is what the tool reports as /var/lib/quillex.
std::string journal_path(const sim::Server& s) { return s.root() + "/history/history.jsonl"; }

// The journal's records, one per line.
std::vector<json> journal(const sim::Server& s) {
  // Each line is parsed with exceptions off, so a line cut short becomes a discarded value instead
  // of throwing. It still counts toward the size.
  std::vector<json> records;
  std::ifstream in(journal_path(s));
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line, nullptr, false));
  return records;
}

// The lines of the event log that hold `text`.
std::vector<std::string> log_lines_with(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// Uses lstat, so a link's own mode is read rather than its target's. Masking with 07777 keeps the
// permission and special bits. If the call fails, st stays zeroed and the result is 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FlashHistory, EachBurnIsJournalledAndListedNewestFirst) {
  sim::Machine m = two_outdated(0);
  // Only the second adapter's burn fails, so one flashed and one failed record can be checked side
  // by side.
  m.burn_fail = {"0000:05:00.0"};
  sim::Server s(m);
  const sim::Run r = s.run({"-s"});
  ASSERT_EQ(2, r.status) << r.err;
  EXPECT_EQ("quillex: 1 of 2 flashes failed (0000:05:00.0: the flash tool ended with status 1: error: burning failed: "
            "flash write verification failed at 0x00a40000); see vxtflint.log\n",
            r.err);
  // The history directory is private to its owner, and the journal can be read and written only by
  // that owner.
  EXPECT_EQ(0700u, mode_of(s.root() + "/history"));
  EXPECT_EQ(0600u, mode_of(journal_path(s)));

  const std::vector<json> rec = journal(s);
  // Each burn writes two records: a started one, then an ended one. Four records therefore mean 03
  // started, 03 ended, 05 started, 05 ended.
  ASSERT_EQ(4u, rec.size()) << slurp(journal_path(s));
  for (const json& started : {rec[0], rec[2]}) {
    // The seventh character of the address picks the adapter: "0000:03:00.0" gives "3", so the
    // test expects psid VLX000000003 and image fw-3.bin. The nine-character default keeps substr
    // in range if the address is missing.
    const std::string n = started.value("address", "?????????").substr(6, 1);
    EXPECT_EQ("started", started["record"]);
    EXPECT_EQ("VLX00000000" + n, started["psid"]);
    EXPECT_EQ("16.33.1048", started["installed_before"]);
    EXPECT_EQ("fw-" + n + ".bin", started["image"]);
    EXPECT_EQ("16.35.2000", started["target_version"]);
    EXPECT_EQ(s.pkg_dir(), started["package_dir"]);
    EXPECT_GT(started.value("pid", 0), 0);
    EXPECT_FALSE(started.value("host", "").empty());
  }
  EXPECT_EQ("0000:03:00.0", rec[0]["address"]);
  EXPECT_EQ("0000:05:00.0", rec[2]["address"]);
  // Whole ended records are compared. The id links each one to its started record, and the time is
  // taken from the record itself, so only its presence is checked.
  const json ended_03{{"record", "ended"},
                      {"id", rec[0]["id"]},
                      {"time", rec[1]["time"]},
                      {"outcome", "flashed"},
                      {"tool_status", 0},
                      {"tool_last_line", "note: the new image takes effect after a reset or reboot"},
                      {"reason", nullptr},
                      {"verified_version", "16.35.2000"}};
  EXPECT_EQ(ended_03, rec[1]);
  const std::string failure = "error: burning failed: flash write verification failed at 0x00a40000";
  const json ended_05{{"record", "ended"},
                      {"id", rec[2]["id"]},
                      {"time", rec[3]["time"]},
                      {"outcome", "failed"},
                      {"tool_status", 1},
                      {"tool_last_line", failure},
                      {"reason", "the flash tool ended with status 1: " + failure},
                      {"verified_version", nullptr}};
  EXPECT_EQ(ended_05, rec[3]);

  // Read anywhere, no package directory needed: newest first.
  const sim::Run table = s.run({"-C", "/tmp", "--history"});
  // The run works from /tmp with no package directory. Rows are newest first, and a flashed row
  // shows its verified version as DETAIL.
  EXPECT_EQ(0, table.status) << table.err;
  EXPECT_EQ("", table.err);
  const std::string t03 = rec[0]["time"], t05 = rec[2]["time"];
  EXPECT_EQ("STARTED               ADDRESS       PSID          FROM        TO          OUTCOME  DETAIL\n" + t05 +
                "  0000:05:00.0  VLX000000005  16.33.1048  16.35.2000  failed   the flash tool ended with status 1: " +
                failure + "\n" + t03 +
                "  0000:03:00.0  VLX000000003  16.33.1048  16.35.2000  flashed  verified 16.35.2000\n",
            table.out);

  const sim::Run js = s.run({"--history", "--json", "-C", "/"});
  EXPECT_EQ(0, js.status) << js.err;
  const json doc = json::parse(js.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << js.out;
  EXPECT_EQ("/var/lib/quillex/history.jsonl", doc["journal"]);
  ASSERT_EQ(2u, doc["flashes"].size());
  // The JSON form joins each started/ended pair into one object. It uses the started time as
  // "started" and the ended time as "ended", and adds "reported", which is null here.
  const json newest{{"started", t05},
                    {"ended", rec[3]["time"]},
                    {"host", rec[2]["host"]},
                    {"address", "0000:05:00.0"},
                    {"psid", "VLX000000005"},
                    {"installed_before", "16.33.1048"},
                    {"image", "fw-5.bin"},
                    {"target_version", "16.35.2000"},
                    {"package_dir", s.pkg_dir()},
                    {"pid", rec[2]["pid"]},
                    {"outcome", "failed"},
                    {"tool_status", 1},
                    {"tool_last_line", failure},
                    {"reason", "the flash tool ended with status 1: " + failure},
                    {"verified_version", nullptr},
                    {"reported", nullptr}};
  EXPECT_EQ(newest, doc["flashes"][0]);
  EXPECT_EQ("0000:03:00.0", doc["flashes"][1]["address"]);
  EXPECT_EQ("flashed", doc["flashes"][1]["outcome"]);
}

TEST(FlashHistory, EmptyHistoryAndRefusedCombinations) {
  struct Case {
    Args args;
    int status;
    std::string out, err;
  };
  // --history may not be combined with any other option except --json. Refused combinations exit 1
  // and print nothing on standard output.
  const std::string refused = "quillex: --history works only alone or with --json\n";
  const Case cases[] = {
      {{"--history"}, 0, "No flash is recorded in /var/lib/quillex/history.jsonl.\n", ""},
      {{"--history", "-s"}, 1, "", refused},
      {{"-c", "--history"}, 1, "", refused},
      {{"--history", "--plan"}, 1, "", refused},
      {{"--history", "--summary", "s.json"}, 1, "", refused},
  };
  sim::Server s(two_outdated(0));
  for (const Case& c : cases) {
    // args[1] is read only when present, since the first case has a single argument.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const sim::Run r = s.run(c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  const sim::Run js = s.run({"--json", "--history"});
  EXPECT_EQ(0, js.status) << js.err;
  EXPECT_EQ(json::array(), json::parse(js.out, nullptr, false).value("flashes", json()));
  // No history query asks the flash tool anything.
  EXPECT_TRUE(s.all_flint_calls().empty());
}

// A power cut during a burn: the run and the flash tool die at once. The next run that
// can flash says so once; --plan names it without using up that once.
TEST(FlashHistory, PowerCutDuringABurnIsReportedOnce) {
  // A 20000 ms burn delay keeps the first burn running while the history is read and every process
  // is killed.
  sim::Server s(two_outdated(20000));
  const sim::Run cut = s.run_command(
      {"/bin/bash", "-c",
       "Q='" QUILLEX_BIN "'\n"
       "\"$Q\" -s > /tmp/o 2> /tmp/e &\n"
       "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n"
       "\"$Q\" --history --json > /tmp/during\n"
       "kill -KILL -1\n"  // every process of the server but this shell
       "wait\n"},
      "", 60);
  ASSERT_EQ(0, cut.status) << cut.err;
  EXPECT_EQ((std::map<std::string, int>{{"0000:03:00.0", 1}}), burns_per_adapter(s));
  EXPECT_EQ("16.33.1048", s.fw_version("0000:03:00.0"));
  const json during = json::parse(slurp(s.tmp_dir() + "/during"), nullptr, false);
  // While the burn runs, the history already lists the flash as in_progress, based only on its
  // started record.
  ASSERT_EQ(1u, during.value("flashes", json::array()).size()) << during.dump();
  EXPECT_EQ("in_progress", during["flashes"][0].value("outcome", "")) << during.dump();
  std::vector<json> rec = journal(s);
  ASSERT_EQ(1u, rec.size());
  EXPECT_EQ("started", rec[0]["record"]);
  // Appends an ended record cut mid-write, as a power loss could leave it. journal() would turn it
  // into a discarded value, and it does not count as the flash's end.
  std::ofstream(journal_path(s), std::ios::app) << "{\"record\":\"ended\",\"id\":\"";  // a record cut short
  s.machine().burn_delay_ms = 0;
  s.apply();

  const std::string sentence = "an earlier flash of 0000:03:00.0 to 16.35.2000, started " +
                               rec[0]["time"].get<std::string>() +
                               ", never recorded its end; the adapter now reports 16.33.1048";
  const sim::Run plan = s.run({"-s", "--plan"});
  // --plan reports the unfinished flash without using up the one report.
  EXPECT_EQ(0, plan.status) << plan.err;
  EXPECT_NE(std::string::npos,
            plan.out.find("\nPlan (mode: silent); nothing is flashed.\n\nUnfinished: " + sentence + "\n\n0000:03:00.0"))
      << plan.out;
  const sim::Run plan_json = s.run({"--plan", "--json", "-s"});
  const json unfinished = json::array({json{{"address", "0000:03:00.0"},
                                            {"psid", "VLX000000003"},
                                            {"installed_before", "16.33.1048"},
                                            {"image", "fw-3.bin"},
                                            {"target_version", "16.35.2000"},
                                            {"started", rec[0]["time"]},
                                            {"package_dir", s.pkg_dir()},
                                            {"pid", rec[0]["pid"]},
                                            {"now_reports", "16.33.1048"}}});
  EXPECT_EQ(unfinished, json::parse(plan_json.out, nullptr, false).value("unfinished_flashes", json()));

  // The first run that flashes warns once, on standard error and in the log, and lists the flash
  // in its summary. It then burns 0000:03:00.0 again, for two burns in total.
  const sim::Run next = s.run({"-s", "--summary", "s1.json"});
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ("quillex: " + sentence + "\n", next.err);
  const std::vector<std::string> warned = log_lines_with(next.log, sentence);
  ASSERT_EQ(1u, warned.size()) << next.log;
  EXPECT_EQ(0u, warned[0].find("[WARNING]  ")) << warned[0];
  EXPECT_EQ(unfinished, json::parse(s.read_pkg_file("s1.json"), nullptr, false).value("unfinished_flashes", json()));
  EXPECT_EQ((std::map<std::string, int>{{"0000:03:00.0", 2}, {"0000:05:00.0", 1}}), burns_per_adapter(s));

  // The next run finds nothing to flash and exits 1. The sentence still appears in exactly one log
  // line, the summary lists no unfinished flash, and --plan no longer mentions one.
  const sim::Run again = s.run({"-s", "--summary", "s2.json"});
  EXPECT_EQ(1, again.status);
  EXPECT_EQ("quillex: every adapter is up to date\n", again.err);
  EXPECT_EQ(1u, log_lines_with(again.log, sentence).size());
  EXPECT_EQ(json::array(), json::parse(s.read_pkg_file("s2.json"), nullptr, false).value("unfinished_flashes", json()));
  const sim::Run plan_after = s.run({"-s", "--plan"});
  EXPECT_EQ(std::string::npos, plan_after.out.find("Unfinished")) << plan_after.out;

  // The history keeps the flash, marked unfinished and noted as already reported.
  const sim::Run table = s.run({"--history"});
  EXPECT_NE(std::string::npos,
            table.out.find("0000:03:00.0  VLX000000003  16.33.1048  16.35.2000  unfinished  never recorded its end "
                           "(reported "))
      << table.out;
}

TEST(FlashHistory, AJournalThatCannotBeKeptNeverStopsAFlash) {
  struct Case {
    const char* name;
    void (*spoil)(const sim::Server&);
    std::string why;
  };
  // The expected reasons match the two spoils: a history directory others can write, and a journal
  // that is a link, which fails to open with the "Too many levels of symbolic links" error.
  const Case cases[] = {
      {"directory others can write", [](const sim::Server& s) { chmod((s.root() + "/history").c_str(), 0777); },
       "/var/lib/quillex is not a directory that only root can write"},
      {"journal is a link",
       [](const sim::Server& s) {
         std::ofstream(s.root() + "/elsewhere") << "untouched\n";
         std::filesystem::create_symlink(s.root() + "/elsewhere", journal_path(s));
       },
       "could not open /var/lib/quillex/history.jsonl (Too many levels of symbolic links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Server s(two_outdated(0));
    s.run({"--history"});  // makes history/
    c.spoil(s);
    // The flash still runs: status 0, one warning on standard error and in the log, both adapters
    // burned, and the link target untouched. Only reading the history afterwards fails, with
    // status 2.
    const sim::Run r = s.run({"-s"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("quillex: the flash history cannot be used: " + c.why + "\n", r.err);
    const std::vector<std::string> warned = log_lines_with(r.log, "The flash history cannot be used: " + c.why);
    ASSERT_EQ(1u, warned.size()) << r.log;
    EXPECT_EQ(0u, warned[0].find("[WARNING]  "));
    EXPECT_EQ((std::map<std::string, int>{{"0000:03:00.0", 1}, {"0000:05:00.0", 1}}), burns_per_adapter(s));
    EXPECT_EQ("16.35.2000", s.fw_version("0000:05:00.0"));
    if (std::filesystem::exists(s.root() + "/elsewhere")) {
      EXPECT_EQ("untouched\n", slurp(s.root() + "/elsewhere"));
    }
    const sim::Run h = s.run({"--history"});
    EXPECT_EQ(2, h.status);
    EXPECT_EQ("quillex: the flash history cannot be read: " + c.why + "\n", h.err);
  }
}

TEST(FlashHistory, RotatedAtOneMebibyteWithOneOlderFileKept) {
  sim::Server s(two_outdated(0));
  s.run({"--history"});  // makes history/
  const std::string old_flash =
      "{\"record\":\"started\",\"id\":\"old\",\"time\":\"2026-01-02T03:04:05Z\",\"address\":\"0000:03:00.0\","
      "\"psid\":\"VLX000000003\",\"target_version\":\"16.33.1048\"}\n"
      "{\"record\":\"ended\",\"id\":\"old\",\"outcome\":\"flashed\",\"verified_version\":\"16.33.1048\"}\n";
  std::string full = old_flash;
  while (full.size() < (1u << 20)) full += "{\"record\":\"padding\",\"id\":\"p\",\"text\":\"" + std::string(200, 'x') + "\"}\n";
  std::ofstream(journal_path(s)) << full;
  std::ofstream(journal_path(s) + ".1") << "oldest\n";
  chmod(journal_path(s).c_str(), 0600);
  chmod((journal_path(s) + ".1").c_str(), 0600);

  ASSERT_EQ(0, s.run({"-s"}).status);
  // The next run moves the full journal to .1, replacing the earlier "oldest" file, and starts a
  // new journal holding this run's four records.
  EXPECT_EQ(full, slurp(journal_path(s) + ".1"));
  EXPECT_EQ(4u, journal(s).size());
  const json doc = json::parse(s.run({"--history", "--json"}).out, nullptr, false);
  // The history reads both files: the two new flashes, then the old flash from .1, whose ended
  // record is matched to it by id.
  ASSERT_EQ(3u, doc.value("flashes", json::array()).size()) << doc.dump();
  EXPECT_EQ("2026-01-02T03:04:05Z", doc["flashes"][2]["started"]);
  EXPECT_EQ("flashed", doc["flashes"][2]["outcome"]);
}

}  // namespace
