// The end of a flashing run on the simulated server: the summary file (--summary), the
// reboot marker, and the line on stderr that says why a quiet run failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "output.h"
#include "quillex_version.h"
#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::adapter;
using e2e::offer;
using e2e::slurp;

using nlohmann::json;
using Args = std::vector<std::string>;

// 03 and 08 are offered a newer version, 05 only the version it runs, 07 nothing.
sim::Machine four_adapters() {
  // 03 and 08 are offered 16.35.2000, 05 is offered the 14.32.1010 it runs, and 07 is offered
  // nothing. Secure Boot is off, so a run can go on without the vxt and flint tools.
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {adapter("0000:03:00.0", "16.33.1048"), adapter("0000:05:00.0", "14.32.1010"),
                 adapter("0000:07:00.0", "16.33.1048"), adapter("0000:08:00.0", "16.33.1048")};
  m.catalogue = {offer("0000:03:00.0", "16.35.2000"), offer("0000:05:00.0", "14.32.1010"),
                 offer("0000:08:00.0", "16.35.2000")};
  return m;
}

// The summary entry of one adapter of four_adapters().
json entry(const std::string& addr, const std::string& outcome, const json& reason = nullptr,
           const json& verified = nullptr) {
  // The digit of the bus picks the adapter's values. For 0000:03:00.0, index 6 is '3', which gives
  // PSID VLX0000000003, MAC ...:03, image fw-3.bin and target 16.35.2000.
  const std::string n = addr.substr(6, 1);
  // Only 07 has no offer, so only its image and target_version are null.
  const bool offered = n != "7";
  return json{{"address", addr},
              {"psid", "VLX000000000" + n},
              {"mac", "02:5e:a7:00:00:0" + n},
              {"installed_before", n == "5" ? "14.32.1010" : "16.33.1048"},
              {"image", offered ? json("fw-" + n + ".bin") : json(nullptr)},
              {"target_version", !offered ? json(nullptr) : json(n == "5" ? "14.32.1010" : "16.35.2000")},
              {"outcome", outcome},
              {"reason", reason},
              {"verified_version", verified}};
}

// UTC to the second in a fixed-width form, so comparing two of these strings orders them in time;
// summary() relies on this.
std::string now_iso() {
  char buf[32];
  const time_t t = time(nullptr);
  struct tm tmv;
  gmtime_r(&t, &tmv);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return buf;
}

std::string host() {
  char name[256] = {0};
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if cut short.
  gethostname(name, sizeof name - 1);
  return name;
}

// Parses the summary and checks the run-wide fields every summary has, with times
// between `before` and the check; returns the document.
json summary(const sim::Server& s, const std::string& before, const std::string& rel = "summary.json") {
  const std::string text = s.read_pkg_file(rel);
  // Parsing without exceptions turns bad text into a discarded value instead of a throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    ADD_FAILURE() << "no JSON summary:\n" << text;
    // An empty object lets the caller go on, so its checks fail one by one instead of aborting the
    // test.
    return json::object();
  }
  static const std::regex kIso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const char* k : {"started", "ended"}) {
    const std::string t = doc.value(k, "");
    EXPECT_TRUE(std::regex_match(t, kIso)) << k << ": " << t;
    // before comes from now_iso() too, to the second, so a summary time in the same second as
    // before still passes.
    EXPECT_LE(before, t) << k;
    EXPECT_GE(now_iso(), t) << k;
  }
  EXPECT_LE(doc.value("started", ""), doc.value("ended", ""));
  EXPECT_EQ(1, doc.value("schema", 0));
  EXPECT_EQ("quillex", doc.value("tool", ""));
  EXPECT_EQ(QUILLEX_VERSION, doc.value("version", ""));
  EXPECT_EQ(host(), doc.value("host", "?"));
  // nlohmann::json keeps object keys sorted, so items() yields them in this alphabetical order.
  // Comparing whole lists catches a missing key as well as an extra one.
  const std::vector<std::string> keys{"adapters", "allow_unsafe_package", "ended",  "exit_status", "host",
                                      "interrupted_by", "mode",   "reason", "reboot_required", "result",
                                      "schema",   "started",  "tool",   "unfinished_flashes", "version"};
  std::vector<std::string> have;
  for (const auto& [k, v] : doc.items()) have.push_back(k);
  EXPECT_EQ(keys, have);
  return doc;
}

// root()/sysrun is what the run sees as /run; the log text below names /run/reboot-required.pkgs.
std::string sysrun(const sim::Server& s, const std::string& name) { return slurp(s.root() + "/sysrun/" + name); }
bool in_sysrun(const sim::Server& s, const std::string& name) {
  // symlink_status does not follow links, so a link counts as present even when its target is
  // missing.
  return std::filesystem::exists(std::filesystem::symlink_status(s.root() + "/sysrun/" + name));
}

const std::string kMarker = "*** System restart required ***\n";

TEST(RunSummary, InteractiveRunRecordsEachAnswer) {
  sim::Server s(four_adapters());
  const std::string before = now_iso();
  // y for 03, Enter (default n) for the up-to-date 05, n for 08; 07 is offered nothing.
  const sim::Run r = s.run({"--summary", "summary.json"}, "y\n\nn\n");
  ASSERT_EQ(0, r.status) << r.err;
  const json doc = summary(s, before);
  EXPECT_EQ("interactive", doc["mode"]);
  EXPECT_EQ(0, doc["exit_status"]);
  EXPECT_EQ(true, doc["reboot_required"]);
  EXPECT_EQ(nullptr, doc["interrupted_by"]);
  const json expected = json::array(
      {entry("0000:03:00.0", "flashed", nullptr, "16.35.2000"),
       entry("0000:05:00.0", "up_to_date", "no newer version is offered"),
       entry("0000:07:00.0", "not_offered", "the catalogue offers no image for this adapter"),
       entry("0000:08:00.0", "declined", "answered n")});
  // dump(1) compares whole texts with indentation, which gives a readable diff. The entries appear
  // in address order.
  EXPECT_EQ(expected.dump(1), doc["adapters"].dump(1));
  EXPECT_EQ("", r.err);
}

TEST(RunSummary, SilentRunWithFailedAndMismatchedFlashes) {
  sim::Machine m = four_adapters();
  m.burn_fail = {"0000:03:00.0"};
  // Index 2 is 08's offer, because 07 has none. Its image flashes as 16.35.2001, so verification
  // fails and that version is recorded.
  m.catalogue[2].image_fw = "16.35.2001";  // 08's image holds another version than listed
  sim::Server s(m);
  const std::string before = now_iso();
  const sim::Run r = s.run({"-s", "--summary=summary.json"});
  ASSERT_EQ(2, r.status) << r.err;
  const json doc = summary(s, before);
  EXPECT_EQ("silent", doc["mode"]);
  EXPECT_EQ(2, doc["exit_status"]);
  // 03's burn failed and 08 failed verification, so no flash succeeded and no reboot is required.
  EXPECT_EQ(false, doc["reboot_required"]);
  const json expected = json::array(
      {entry("0000:03:00.0", "failed", "the flash tool ended with status 1: error: burning failed: flash write verification failed at 0x00a40000"),
       entry("0000:05:00.0", "up_to_date", "no newer version is offered"),
       entry("0000:07:00.0", "not_offered", "the catalogue offers no image for this adapter"),
       entry("0000:08:00.0", "failed", "verification: the adapter reports 16.35.2001, expected 16.35.2000",
             "16.35.2001")});
  EXPECT_EQ(expected.dump(1), doc["adapters"].dump(1));
}

TEST(RunSummary, QuitLeavesTheRestNotReached) {
  sim::Server s(four_adapters());
  const std::string before = now_iso();
  // q at the first prompt (03) ends the run with status 3. Every later adapter is not_reached with
  // the same reason.
  const sim::Run r = s.run({"--summary", "summary.json"}, "q\n");
  ASSERT_EQ(3, r.status) << r.err;
  const json doc = summary(s, before);
  EXPECT_EQ(3, doc["exit_status"]);
  EXPECT_EQ(false, doc["reboot_required"]);
  const std::string quit = "the operator quit the run";
  const json expected = json::array({entry("0000:03:00.0", "declined", "answered q: the run was cancelled"),
                                     entry("0000:05:00.0", "not_reached", quit),
                                     entry("0000:07:00.0", "not_reached", quit),
                                     entry("0000:08:00.0", "not_reached", quit)});
  EXPECT_EQ(expected.dump(1), doc["adapters"].dump(1));
}

TEST(RunSummary, ModeOfEachFlashingFormAndNoSummaryForOtherModes) {
  struct Case {
    Args args;
    const char* mode;
    int status;
  };
  const Case cases[] = {{{"-s"}, "silent", 0},
                        {{"-s", "-f"}, "silent-force", 0},
                        {{"-y"}, "assume-yes", 0},
                        {{"-u", "missing.xml"}, "report", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    sim::Server s(four_adapters());
    Args args = c.args;
    // The summary option goes before the mode's own options here; the result test below puts it
    // after them.
    args.insert(args.begin(), {"--summary", "summary.json"});
    const std::string before = now_iso();
    const sim::Run r = s.run(args);
    EXPECT_EQ(c.status, r.status) << r.err;
    const json doc = summary(s, before);
    EXPECT_EQ(c.mode, doc["mode"]);
    EXPECT_EQ(c.status, doc["exit_status"]);
  }
  // -c and -d are not flashing forms, so no summary file is written for them.
  for (const Args& args : {Args{"-c"}, Args{"-d"}}) {
    sim::Server s(four_adapters());
    Args a = args;
    a.insert(a.begin(), {"--summary", "summary.json"});
    s.run(a);
    EXPECT_FALSE(std::filesystem::exists(s.pkg_dir() + "/summary.json")) << args[0];
  }
}

// A report device at 0000:<bus>:00.0 with the PSID of that slot's adapter unless given.
std::string device(const std::string& bus, const std::string& action, const std::string& psid = "") {
  // The second character of the bus gives the slot digit: "03" gives 3 and "0b" gives b. That
  // digit forms device_id eth<bus>, the MAC and the default PSID.
  const std::string n = bus.substr(1, 1);
  return "<device><device_id value=\"eth" + bus + "\"/><venid value=\"15B3\"/><devid value=\"7A17\"/>"
         "<subvenid value=\"15B3\"/><subdevid value=\"7A06\"/><macaddress value=\"02:5e:a7:00:00:0" + n + "\"/>"
         "<product_id value=\"Meridian\"/><busnumber value=\"0000:" + bus + "\"/><devicenumber value=\"00\"/>"
         "<funcnumber value=\"0\"/><slotnumber value=\"\"/><nictype value=\"VELTRIX\"/><fw_item>"
         "<type value=\"ROM\"/><firmware_id value=\"" + (psid.empty() ? "VLX000000000" + n : psid) +
         "\"/><version value=\"16.35.2000\"/><active_version value=\"16.33.1048\"/><action value=\"" + action +
         "\"/><duration value=\"210\"/><message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
}

// Wraps the device lines in the discovery document, with the tool title from output.h as alt_name.
std::string report(const std::string& devices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\"><type "
         "value=\"VELTRIX_NIC\"/><alt_name value=\"" + std::string(kToolTitle) +
         "\"/><version value=\"1.0.0\"/><takes_effect value=\"reboot\"/><devices>\n" + devices +
         "</devices></ostrel_rom_discovery>\n";
}

// installed_before is fixed at 16.33.1048, the value device() writes as active_version, and the
// MAC comes from the bus digit as in entry().
json report_entry(const std::string& addr, const std::string& psid, const json& image, const json& target,
                  const std::string& outcome, const json& reason, const json& verified = nullptr) {
  return json{{"address", addr},         {"psid", psid},
              {"mac", "02:5e:a7:00:00:0" + addr.substr(6, 1)},
              {"installed_before", "16.33.1048"},
              {"image", image},          {"target_version", target},
              {"outcome", outcome},      {"reason", reason},
              {"verified_version", verified}};
}

TEST(RunSummary, ReportRunOneEntryPerAdapter) {
  sim::Machine m = four_adapters();
  sim::Function other = adapter("0000:0b:00.0", "");
  other.vendor = 0x8086;
  other.device = 0x1572;
  other.flint_knows = false;
  m.functions.push_back(other);
  sim::Server s(m);
  // Five listings: 03 to flash, 05 with action Nothing, the Intel 0b, 03 a second time, and 08
  // with a PSID the catalogue does not list.
  s.write_pkg_file("in.xml", report(device("03", "upgrade") + device("05", "Nothing") + device("0b", "upgrade") +
                                    device("03", "upgrade") + device("08", "upgrade", "VLX0000000099")));
  const std::string before = now_iso();
  const sim::Run r = s.run({"-u", "in.xml", "--summary", "summary.json"});
  ASSERT_EQ(2, r.status) << r.err;  // the refused device counts as a failed flash
  // Only 03 is burned: 05 is not asked for, 0b is refused, 03's second listing is skipped and 08
  // has no image.
  ASSERT_EQ(1u, r.burns().size());
  const json doc = summary(s, before);
  EXPECT_EQ("report", doc["mode"]);
  EXPECT_EQ(2, doc["exit_status"]);
  EXPECT_EQ(true, doc["reboot_required"]);
  // The second listing of 0000:03:00.0 is the same adapter: no entry of its own.
  const json expected = json::array(
      {report_entry("0000:03:00.0", "VLX0000000003", "fw-3.bin", "16.35.2000", "flashed", nullptr, "16.35.2000"),
       report_entry("0000:05:00.0", "VLX0000000005", "fw-5.bin", "14.32.1010", "declined",
                    "the report does not ask for a flash"),
       report_entry("0000:0b:00.0", "VLX000000000b", nullptr, nullptr, "refused",
                    "PCI function 0000:0b:00.0 is not a Veltrix device (vendor 8086)"),
       report_entry("0000:08:00.0", "VLX0000000099", nullptr, nullptr, "not_offered",
                    "the catalogue offers no image for this adapter")});
  EXPECT_EQ(expected.dump(1), doc["adapters"].dump(1));
}

// A shell starts background commands with SIGINT ignored; `q ARGS` runs quillex with the
// default disposition restored.
const std::string kDefineQ =
    std::string("q() { exec perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' '") + QUILLEX_BIN + "' \"$@\"; }\n";

TEST(RunSummary, InterruptDuringAFlashAndARefusedLock) {
  sim::Machine m = four_adapters();
  // Each burn takes a second, which leaves time to act while the flash is running.
  m.burn_delay_ms = 1000;
  sim::Server s(m);
  const std::string before = now_iso();
  // Polls until the silent run's burn has started. The bracket in -[y] keeps the pattern from
  // matching the script's own command line, which holds the text -[y] and not -y. A second run is
  // then tried while the first holds the lock, and SIGTERM goes to the first.
  const std::string script = kDefineQ +
                             "(q -s --summary summary.json > /tmp/o 2> /tmp/e) & p=$!\n"
                             "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n"
                             "(q -u none.xml --summary refused.json > /tmp/o2 2> /tmp/e2); echo $? > /tmp/rc2\n"
                             "kill -TERM $p\n"
                             "wait $p; echo $? > /tmp/rc\n";
  // Allows 60 seconds for the whole script.
  const sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 60);
  ASSERT_EQ(0, r.status) << r.err;
  // 143 is 128 + 15, the status after SIGTERM.
  EXPECT_EQ("143\n", slurp(s.tmp_dir() + "/rc")) << slurp(s.tmp_dir() + "/e");
  const json doc = summary(s, before);
  EXPECT_EQ(143, doc["exit_status"]);
  EXPECT_EQ("SIGTERM", doc["interrupted_by"]);
  EXPECT_EQ(true, doc["reboot_required"]);
  const std::string stop = "the run was interrupted by SIGTERM";
  // The burn under way when SIGTERM came still finishes and counts as flashed, and the reboot
  // marker is set. Every adapter after it is not_reached.
  const json expected = json::array({entry("0000:03:00.0", "flashed", nullptr, "16.35.2000"),
                                     entry("0000:05:00.0", "not_reached", stop),
                                     entry("0000:07:00.0", "not_reached", stop),
                                     entry("0000:08:00.0", "not_reached", stop)});
  EXPECT_EQ(expected.dump(1), doc["adapters"].dump(1));
  EXPECT_EQ(kMarker, sysrun(s, "reboot-required"));

  // The run refused while the flash went on still wrote its summary.
  EXPECT_EQ("1\n", slurp(s.tmp_dir() + "/rc2")) << slurp(s.tmp_dir() + "/e2");
  const json refused = summary(s, before, "refused.json");
  EXPECT_EQ("report", refused["mode"]);
  EXPECT_EQ(1, refused["exit_status"]);
  EXPECT_EQ(false, refused["reboot_required"]);
  EXPECT_EQ(nullptr, refused["interrupted_by"]);
  // A run refused at the lock judged no adapter, so its adapters list is empty.
  EXPECT_EQ(json::array(), refused["adapters"]);
  EXPECT_EQ("refused", refused["result"]);
  EXPECT_EQ("another quillex run holds the lock", refused["reason"]);
  EXPECT_EQ("interrupted", doc["result"]);
  EXPECT_EQ("interrupted by SIGTERM during a firmware flash", doc["reason"]);
}

// The run as a whole: `result` is "success" only for a run that judged every adapter
// and saw none fail; every other run says why in `reason`.
TEST(RunSummary, ResultAndReasonOfEachKindOfRun) {
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> machine;
    std::function<void(sim::Server&)> server;
    Args args;
    std::string stdin_text;
    int status;
    const char* result;
    json reason;
  };
  // Generic lambda, so the one no-op fits both the Machine and the Server hooks.
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"flashed", none, none, {"-s"}, "", 0, "success", nullptr},
      {"declined", none, none, {}, "n\n\nn\n", 0, "success", nullptr},
      {"every adapter up to date",
       [](sim::Machine& m) {
         // Every adapter, 07 included, is offered only what it runs. The run ends with status 1,
         // yet its result is still success.
         m.catalogue = {offer("0000:03:00.0", "16.33.1048"), offer("0000:05:00.0", "14.32.1010"),
                        offer("0000:07:00.0", "16.33.1048"), offer("0000:08:00.0", "16.33.1048")};
       },
       none, {"-s"}, "", 1, "success", nullptr},
      {"a flash failed", [](sim::Machine& m) { m.burn_fail = {"0000:08:00.0"}; }, none, {"-s"}, "", 2, "failed",
       "1 of 2 flashes failed (0000:08:00.0: the flash tool ended with status 1: error: burning failed: flash write verification failed at 0x00a40000)"},
      {"a query failed", [](sim::Machine& m) { m.functions[1].flint_knows = false; }, none, {"-s"}, "", 0, "failed",
       "the query of 1 of 4 Veltrix functions failed (0000:05:00.0: query failed: error: cannot open device "
       "0000:05:00.0: no such adapter or no access)"},
      {"a refused device", none,
       [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("03", "upgrade") + device("0c", "upgrade"))); },
       {"-u", "in.xml"}, "", 2, "failed", "1 of 2 adapters was refused (0000:0c:00.0: no PCI function 0000:0c:00.0 on this server)"},
      {"operator quit", none, none, {}, "q\n", 3, "quit", "the operator quit the run"},
      {"command line refused", none, none, {"-s", "-y"}, "", 1, "refused", "-s and -y cannot be combined"},
      {"catalogue missing", [](sim::Machine& m) { m.catalogue_present = false; }, none, {"-s"}, "", 1, "fatal",
       "catalogue nic_fw/NICFWData.xml could not be opened"},
      {"Secure Boot on, tools missing", [](sim::Machine& m) { m.mokutil_line = "SecureBoot enabled"; }, none,
       {"-s"}, "", 1, "fatal", "Secure Boot is enabled and the vxt and flint tools are not installed"},
      {"packaged flash tool missing", [](sim::Machine& m) { m.packaged_flint_present = false; }, none, {"-s"}, "",
       2, "fatal", "./nic_fw/vxtflint not found: run quillex in the firmware package directory or use -C"},
      {"event log cannot be opened", none,
       [](sim::Server& s) { std::filesystem::create_directory(s.pkg_dir() + "/vxtflint.log"); }, {"-s"}, "", 1,
       "fatal", "event log vxtflint.log could not be opened"},
      {"report unreadable", none, none, {"-u", "missing.xml"}, "", 2, "fatal",
       "report missing.xml could not be opened (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = four_adapters();
    c.machine(m);
    sim::Server s(m);
    c.server(s);
    Args args = c.args;
    // Appended after the case's options, unlike the earlier tests, which put them first.
    args.insert(args.end(), {"--summary", "summary.json"});
    const std::string before = now_iso();
    const sim::Run r = s.run(args, c.stdin_text);
    EXPECT_EQ(c.status, r.status) << r.err;
    const json doc = summary(s, before);
    EXPECT_EQ(c.status, doc["exit_status"]);
    EXPECT_EQ(c.result, doc["result"]);
    EXPECT_EQ(c.reason, doc["reason"]);
  }
}

TEST(RunSummary, APathThroughALinkIsRefusedAndTheRunFails) {
  sim::Server s(four_adapters());
  // summary.json is a link to a file that does not exist yet. Writing through the link must not
  // create that file.
  std::filesystem::create_symlink(s.pkg_dir() + "/target.json", s.pkg_dir() + "/summary.json");
  const sim::Run r = s.run({"-s", "--summary", "summary.json"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("quillex: summary summary.json could not be written (summary.json is a symbolic link)\n", r.err);
  EXPECT_FALSE(std::filesystem::exists(s.pkg_dir() + "/target.json"));
  // The refusal goes to the event log as well as to stderr.
  EXPECT_NE(std::string::npos, r.log.find("quillex: summary summary.json could not be written")) << r.log;
}

TEST(RebootMarker, SetAfterAFlashWithTheListLineOnceOverTwoRuns) {
  sim::Machine m = four_adapters();
  m.burn_fail = {"0000:08:00.0"};  // one failure beside the success: the marker is still set
  sim::Server s(m);
  // The package list ends with no line feed, so quillex has to add one before its own name.
  std::ofstream(s.root() + "/sysrun/reboot-required.pkgs") << "libc6";  // no final line feed
  const sim::Run r1 = s.run({"-s"});
  ASSERT_EQ(2, r1.status) << r1.err;
  EXPECT_EQ(kMarker, sysrun(s, "reboot-required"));
  // 08's failure beside 03's success still sets the marker and adds quillex to the list.
  EXPECT_EQ("libc6\nquillex\n", sysrun(s, "reboot-required.pkgs"));
  // -f also burns 05, which already runs its offered version, so 03, 05 and 08 make three burns.
  // The second run still adds no second quillex line.
  const sim::Run r2 = s.run({"-s", "-f"});  // flashes 03 and 05 again
  ASSERT_EQ(2, r2.status) << r2.err;
  EXPECT_EQ(3u, r2.burns().size());
  EXPECT_EQ(kMarker, sysrun(s, "reboot-required"));
  EXPECT_EQ("libc6\nquillex\n", sysrun(s, "reboot-required.pkgs"));
}

TEST(RebootMarker, NotSetWithoutASuccessfulFlash) {
  struct Case {
    const char* name;
    Args args;
    std::string stdin_text;
    bool all_fail;
  };
  const Case cases[] = {{"nothing newer", {"-s"}, "", false},
                        {"declined", {}, "n\nn\nn\n", false},
                        {"every flash failed", {"-s"}, "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = four_adapters();
    // Only 05 is offered, at the version it runs, so nothing is flashed.
    if (std::string(c.name) == "nothing newer") m.catalogue = {offer("0000:05:00.0", "14.32.1010")};
    // Both adapters that are offered a newer image fail their burn, so no flash succeeds.
    if (c.all_fail) m.burn_fail = {"0000:03:00.0", "0000:08:00.0"};
    sim::Server s(m);
    s.run(c.args, c.stdin_text);
    // Neither the marker nor the package list may be created when no flash succeeded.
    EXPECT_FALSE(in_sysrun(s, "reboot-required"));
    EXPECT_FALSE(in_sysrun(s, "reboot-required.pkgs"));
  }
}

TEST(RebootMarker, LinksAreNotFollowed) {
  sim::Server s(four_adapters());
  const std::string elsewhere = s.root() + "/elsewhere";
  std::ofstream(elsewhere) << "untouched\n";
  // The package list is a link to a file outside /run. The run still ends with status 0 and writes
  // the marker, but logs a warning with the open error.
  std::filesystem::create_symlink(elsewhere, s.root() + "/sysrun/reboot-required.pkgs");
  const sim::Run r = s.run({"-s"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("untouched\n", slurp(elsewhere));
  EXPECT_EQ(kMarker, sysrun(s, "reboot-required"));
  EXPECT_NE(std::string::npos, r.log.find("[WARNING]  ")) << r.log;
  EXPECT_NE(std::string::npos, r.log.find("The reboot marker could not be set: could not open "
                                          "/run/reboot-required.pkgs (Too many levels of symbolic links)"))
      << r.log;

  // Second case: now the marker itself is the link. Its target must stay untouched, and the link
  // must stay a link.
  std::filesystem::remove(s.root() + "/sysrun/reboot-required.pkgs");
  std::filesystem::remove(s.root() + "/sysrun/reboot-required");
  std::filesystem::create_symlink(elsewhere, s.root() + "/sysrun/reboot-required");
  s.run({"-s", "-f"});
  EXPECT_EQ("untouched\n", slurp(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(s.root() + "/sysrun/reboot-required"));
}

}  // namespace
