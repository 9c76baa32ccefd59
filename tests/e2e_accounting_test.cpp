// What a run could not look at is said, not hidden: -c ends with status 2 when it could
// not look at all; the -c and --plan documents account for every listed function once
// (failed queries, second functions, other vendors' functions); a catalogue read only in
// part or without entries is named in the log, the documents and the summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "machine_json.h"
#include "output.h"
#include "sim.h"

namespace {

using e2e::adapter;
using e2e::foreign;
using e2e::offer;
using nlohmann::json;
using Args = std::vector<std::string>;

const std::string kBanner = "\n" + std::string(98, '#') + "\n" + kToolTitle +
                            "\nCopyright (c) 2026 the quillex developers. All rights reserved.\n" +
                            std::string(98, '#') + "\n\n";

// The query failure reason for a function the simulated flash tool does not know, built for each
// address.
std::string cannot_open(const std::string& addr) {
  return "query failed: error: cannot open device " + addr + ": no such adapter or no access";
}
// When the packaged tool is absent, each query fails with the shell's not-found message, while
// kMissingTool is the run's own message for the same state.
const std::string kNotFound = "query failed: sh: 1: ./nic_fw/vxtflint: not found";
const std::string kMissingTool = "./nic_fw/vxtflint not found: run quillex in the firmware package directory or use -C";

// The object of a vendor function that was not inventoried: what is known of it.
json uninventoried(const std::string& addr, const json& psid, const json& mac, const json& installed) {
  // The document shape of a vendor function without inventory: identity from the PCI listing;
  // psid, mac and installed as known, or null; and no offers, action, image or target.
  return json{{"address", addr},
              {"interfaces", json::array()},
              {"vendor_id", "15b3"},
              {"device_id", "7a17"},
              {"subsystem_vendor_id", "15b3"},
              {"subsystem_device_id", "7a06"},
              {"psid", psid},
              {"mac", mac},
              {"model", ""},
              {"installed", installed},
              {"offered", json::array()},
              {"action", nullptr},
              {"image", nullptr},
              {"target_version", nullptr}};
}
json failed_query(const std::string& addr, const std::string& reason) {
  // A failed query knows nothing of the adapter itself, so psid, mac and installed are null, and
  // query and reason say why.
  json j = uninventoried(addr, nullptr, nullptr, nullptr);
  j["query"] = "failed";
  j["reason"] = reason;
  return j;
}
json second_function(const std::string& addr, const std::string& of, const json& psid, const json& mac,
                     const json& installed) {
  // second_function_of names the first function of the same adapter; psid, mac and installed are
  // whatever this function's own query found.
  json j = uninventoried(addr, psid, mac, installed);
  j["second_function_of"] = of;
  return j;
}

// The inventoried adapter at 03, offered 16.35.2000 for its 16.33.1048.
json adapter_03() {
  // Matches the entry that two_adapters and every_kind_of_function give 03: one offer, an upgrade
  // to 16.35.2000 with fw-3.bin.
  return json{{"address", "0000:03:00.0"},
              {"interfaces", json::array()},
              {"vendor_id", "15b3"},
              {"device_id", "7a17"},
              {"subsystem_vendor_id", "15b3"},
              {"subsystem_device_id", "7a06"},
              {"psid", "VLX0000000003"},
              {"mac", "02:5e:a7:00:00:03"},
              {"model", "Meridian"},
              {"installed", "16.33.1048"},
              {"offered", json::array({json{{"version", "16.35.2000"}, {"image", "fw-3.bin"}, {"name", "Meridian"}}})},
              {"action", "upgrade"},
              {"image", "fw-3.bin"},
              {"target_version", "16.35.2000"}};
}

// Another vendor's function appears only with its address and vendor name.
json other(const std::string& addr) { return json{{"address", addr}, {"vendor", "Intel Corporation"}}; }

// The console of -c up to the adapters' details, the notes file named /tmp/dataXXXXXX.
std::string notes_named(const std::string& out) {
  // The notes file gets a different six-character suffix on each run; replacing it makes the
  // console text comparable.
  return std::regex_replace(out, std::regex("/tmp/data[A-Za-z0-9]{6}"), "/tmp/dataXXXXXX");
}

// Two adapters (03, 05) and another vendor's NIC (0b).
sim::Machine two_adapters() {
  sim::Machine m;
  // With this line the console prints "SecureBoot is disabled.", as the expected table has it.
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {adapter("0000:03:00.0", "16.33.1048"), adapter("0000:05:00.0", "16.33.1048"),
                 foreign("0000:0b:00.0")};
  m.catalogue = {offer("0000:03:00.0", "16.35.2000"), offer("0000:05:00.0", "16.35.2000")};
  return m;
}

// When no vendor function could be queried, -c still prints the full table but exits with 2 and
// one stderr line naming the first failure. Two ways of failing are tried: every query refused,
// and the packaged tool missing. In the second, the tool message comes first in problems, ahead of
// the per-address query failures.
TEST(CouldNotLook, TableAndDocumentEndWithStatusTwoAndOneLineWhy) {
  const std::string table = kBanner + "SecureBoot is disabled.\n" +
                            "List of Network Adapters detected on the Server.................\n"
                            "[0] 0000:03:00.0 Veltrix Technologies\n"
                            "[1] 0000:05:00.0 Veltrix Technologies\n"
                            "[2] 0000:0b:00.0 Intel Corporation\n"
                            "\nIf PSID or FW_Version is not found for some interfaces, please check /tmp/dataXXXXXX\n\n"
                            "Interface 0000:0b:00.0 is not Veltrix one.\n";
  const struct {
    const char* name;
    void (*change)(sim::Machine&);
    std::string err;
    std::string reason03, reason05;
    std::vector<std::string> problems;
  } cases[] = {
      {"every query fails",
       [](sim::Machine& m) { m.functions[0].flint_knows = m.functions[1].flint_knows = false; },
       "quillex: the firmware version and PSID of no Veltrix adapter could be read (0000:03:00.0 " +
           cannot_open("0000:03:00.0") + ")\n",
       cannot_open("0000:03:00.0"), cannot_open("0000:05:00.0"),
       {"0000:03:00.0: " + cannot_open("0000:03:00.0"), "0000:05:00.0: " + cannot_open("0000:05:00.0")}},
      {"the packaged flash tool is missing", [](sim::Machine& m) { m.packaged_flint_present = false; },
       "quillex: " + kMissingTool + "\n", kNotFound, kNotFound,
       {kMissingTool, "0000:03:00.0: " + kNotFound, "0000:05:00.0: " + kNotFound}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = two_adapters();
    // Each case changes its own fresh copy of the machine.
    c.change(m);
    sim::Server s(m);
    const sim::Run t = s.run({"-c"});
    EXPECT_EQ(2, t.status);
    EXPECT_EQ(c.err, t.err);
    EXPECT_EQ(table, notes_named(t.out));

    // The same server again, now with --json: the same status and stderr line, with each failed
    // function kept in adapters.
    const sim::Run j = s.run({"-c", "--json"});
    EXPECT_EQ(2, j.status);
    EXPECT_EQ(c.err, j.err);
    const json doc = json::parse(j.out);
    EXPECT_EQ(json::array({failed_query("0000:03:00.0", c.reason03), failed_query("0000:05:00.0", c.reason05)}),
              doc["adapters"])
        << doc.dump(2);
    EXPECT_EQ(json::array({other("0000:0b:00.0")}), doc["other_functions"]);
    EXPECT_EQ(json(c.problems), doc["problems"]);
  }
}

// 03 is inventoried; 03.1 is another function of its device; 04 reports the PSID and base
// MAC of 03 (a second listing of the same adapter); the query of 05 fails; 0b is another
// vendor's NIC with two functions.
sim::Machine every_kind_of_function() {
  // 03.1 shares 03's device. 04 is a different device reporting 03's PSID and MAC, so it counts as
  // a second listing of the same adapter. 05's query fails, and 0b has two functions of another
  // vendor.
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  sim::Function sibling = adapter("0000:03:00.1", "16.33.1048");
  sibling.psid = "VLX0000000003";
  sibling.mac = "02:5e:a7:00:00:03";
  sim::Function second = sibling;
  second.addr = "0000:04:00.0";
  sim::Function failing = adapter("0000:05:00.0", "16.33.1048");
  failing.flint_knows = false;
  m.functions = {adapter("0000:03:00.0", "16.33.1048"), sibling, second, failing, foreign("0000:0b:00.0"),
                 foreign("0000:0b:00.1")};
  m.catalogue = {offer("0000:03:00.0", "16.35.2000"), offer("0000:05:00.0", "16.35.2000")};
  return m;
}

TEST(EveryFunctionOnce, CurrentAndPlanDocumentsAccountForEachListedFunction) {
  sim::Server s(every_kind_of_function());
  // 03.1 shows null PSID, MAC and installed, while 04 keeps what its own query read.
  const json adapters = json::array(
      {adapter_03(), second_function("0000:03:00.1", "0000:03:00.0", nullptr, nullptr, nullptr),
       second_function("0000:04:00.0", "0000:03:00.0", "VLX0000000003", "02:5e:a7:00:00:03", "16.33.1048"),
       failed_query("0000:05:00.0", cannot_open("0000:05:00.0"))});
  const json others = json::array({other("0000:0b:00.0"), other("0000:0b:00.1")});
  const json problems = json::array({"0000:05:00.0: " + cannot_open("0000:05:00.0")});

  // Partly failed: the table's status stays 0, the document shows which function failed.
  const sim::Run c = s.run({"-c", "--json"});
  EXPECT_EQ(0, c.status);
  EXPECT_EQ("", c.err);
  json doc = json::parse(c.out);
  EXPECT_EQ(adapters, doc["adapters"]) << doc.dump(2);
  EXPECT_EQ(others, doc["other_functions"]);
  EXPECT_EQ(problems, doc["problems"]);

  // The plan: the failed query refused (a failure of the run), the second listings skipped.
  const sim::Run p = s.run({"--plan", "-s", "--json"});
  EXPECT_EQ(0, p.status);
  EXPECT_EQ("", p.err);
  doc = json::parse(p.out);
  // Each entry is joined into address, plan and reason, so the four plans compare in one step.
  std::vector<std::string> plans;
  for (const json& a : doc["adapters"])
    plans.push_back(a["address"].get<std::string>() + " " + a["plan"].get<std::string>() + ": " +
                    a["reason"].get<std::string>());
  EXPECT_EQ((std::vector<std::string>{"0000:03:00.0 flash: upgrade",
                                      "0000:03:00.1 skip: second function of 0000:03:00.0",
                                      "0000:04:00.0 skip: second function of 0000:03:00.0",
                                      "0000:05:00.0 refuse: " + cannot_open("0000:05:00.0")}),
            plans);
  // In listing order, index 3 is 05 and index 2 is 04; the plan document keeps the query and
  // second_function_of fields.
  EXPECT_EQ("failed", doc["adapters"][3]["query"]);
  EXPECT_EQ("0000:03:00.0", doc["adapters"][2]["second_function_of"]);
  EXPECT_EQ(others, doc["other_functions"]);
  EXPECT_EQ(problems, doc["problems"]);
}

// Two outdated adapters, the catalogue cut short after the entry of the first.
sim::Machine cut_catalogue() {
  // The second Firmware element stops mid-attribute, so reading fails after the first entry: 03's
  // offer is still read and 05's is lost.
  sim::Machine m = two_adapters();
  m.catalogue_xml =
      "<?xml version=\"1.0\"?>\n<NICFWData>\n"
      "  <Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000003\" "
      "subdevid=\"7A06\" rom=\"16.35.2000\" fwFile=\"fw-3.bin\"/>\n"
      "  <Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX000000";
  return m;
}

TEST(CatalogueGaps, NamedInTheLogTheDocumentsAndTheSummary) {
  // The cut message names the line the reader reached and quotes the reader's own error text.
  const std::string cut =
      "the catalogue could not be read past line 4: Couldn't find end of Start Tag Firmware; offers after that point "
      "are unknown";
  const std::string empty = "the catalogue nic_fw/NICFWData.xml holds no entries; nothing is offered";
  const struct {
    const char* name;
    sim::Machine machine;
    std::string problem;
    std::vector<std::vector<std::string>> burns;
  } cases[] = {
      {"cut short", cut_catalogue(), cut,
       {{"vxtflint", "-s", "-y", "-d", "0000:03:00.0", "-i", "./nic_fw/fw-3.bin", "b"}}},
      {"without entries", [] {
         sim::Machine m = two_adapters();
         m.catalogue.clear();
         return m;
       }(),
       empty, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Server s(c.machine);
    const json problems = json::array({c.problem});

    // The -c and --plan documents both carry the one problem line.
    for (const Args& args : {Args{"-c", "--json"}, Args{"--plan", "-s", "--json"}}) {
      const sim::Run r = s.run(args);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(problems, json::parse(r.out)["problems"]);
      // The check an automation makes on these documents fails.
      s.write_pkg_file("doc.json", r.out);
      // jq -e exits non-zero when its result is false, so a check that problems is empty fails on
      // these documents.
      EXPECT_NE(0, std::system(("jq -e '.problems == []' " + s.pkg_dir() + "/doc.json > /dev/null").c_str()));
    }

    // What was read is still used; the exit status is what it was; the summary fails.
    const sim::Run r = s.run({"-s", "--summary", "s.json"});
    // A flashing run keeps status 0 and flashes what the catalogue did offer: only 03 when it is
    // cut, and nothing when it is empty. Its summary still reports failed, with the problem as
    // reason.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.burns, r.burns());
    // The problem ends a log line, after a closing bracket.
    const std::string log_line = "] " + c.problem + "\n";
    EXPECT_NE(std::string::npos, r.log.find(log_line)) << r.log;
    // The catalogue line is logged as a warning, with a bracketed field between the level and the
    // text.
    EXPECT_TRUE(std::regex_search(r.log, std::regex(R"(\[WARNING\]   \[[^\]]+\] the catalogue )"))) << r.log;
    const json summary = json::parse(s.read_pkg_file("s.json"));
    EXPECT_EQ("failed", summary["result"]);
    EXPECT_EQ(c.problem, summary["reason"]);
    EXPECT_NE(0, std::system(("jq -e '.result == \"success\"' " + s.pkg_dir() + "/s.json > /dev/null").c_str()));
  }
}

// A function whose query failed is an entry of the summary, and the run fails, though
// its exit status is what it was; second functions have no entry.
TEST(EveryFunctionOnce, FailedQueryIsAFailedEntryOfTheSummary) {
  // Of 03, 03.1, 04 and 05, only 03 and 05 get summary entries, which matches the reason's 1 of 2;
  // the second functions get none.
  sim::Server s(every_kind_of_function());
  const sim::Run r = s.run({"-s", "--summary", "s.json"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"vxtflint", "-s", "-y", "-d", "0000:03:00.0", "-i", "./nic_fw/fw-3.bin", "b"}}),
            r.burns());
  const json summary = json::parse(s.read_pkg_file("s.json"));
  const std::string why = cannot_open("0000:05:00.0");
  EXPECT_EQ("failed", summary["result"]);
  EXPECT_EQ("the query of 1 of 2 Veltrix functions failed (0000:05:00.0: " + why + ")", summary["reason"]);
  ASSERT_EQ(2u, summary["adapters"].size());
  EXPECT_EQ("flashed", summary["adapters"][0]["outcome"]);
  // The failed function's entry has empty strings for psid and mac, and null for the versions and
  // the image.
  EXPECT_EQ((json{{"address", "0000:05:00.0"},
                  {"psid", ""},
                  {"mac", ""},
                  {"installed_before", nullptr},
                  {"image", nullptr},
                  {"target_version", nullptr},
                  {"outcome", "failed"},
                  {"reason", why},
                  {"verified_version", nullptr}}),
            summary["adapters"][1]);
  EXPECT_NE(0, std::system(("jq -e '.result == \"success\"' " + s.pkg_dir() + "/s.json > /dev/null").c_str()));
}

// A failed flash says why in the flash tool's own words: its status and last line, in the
// summary and on stderr.
TEST(FailureCauses, TheFlashToolsOwnWordsInTheSummaryAndTheReasonLine) {
  // The reason quotes the flash tool's exit status and its last error line.
  const std::string burn_failed = "the flash tool ended with status 1: error: burning failed: flash write "
                                  "verification failed at 0x00a40000";
  sim::Machine mismatch = two_adapters();
  // Catalogue entry 1 belongs to 05; an image built for another PSID makes the simulated tool
  // report a mismatch.
  mismatch.catalogue[1].image_psid = "VLX0000000099";
  const struct {
    const char* name;
    sim::Machine machine;
    std::string address, reason;
  } cases[] = {
      {"sim/machines/burnfail.json",
       sim::machine_from_json(e2e::slurp(QUILLEX_SOURCE_DIR "/sim/machines/burnfail.json")).machine, "0000:af:00.0",
       burn_failed},
      {"PSID mismatch", mismatch, "0000:05:00.0",
       "the flash tool reports a PSID mismatch; the flash tool ended with status 1: error: PSID Mismatch: the image "
       "is built for PSID VLX0000000099, the device has PSID VLX0000000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Server s(c.machine);
    const sim::Run r = s.run({"-s", "--summary", "s.json"});
    // One failed flash out of two makes the exit status 2.
    EXPECT_EQ(2, r.status);
    const std::string line = "quillex: 1 of 2 flashes failed (" + c.address + ": " + c.reason + "); see vxtflint.log\n";
    // The ASSERT keeps the subtraction below from wrapping when stderr is shorter than the
    // expected line.
    ASSERT_GE(r.err.size(), line.size());
    EXPECT_EQ(line, r.err.substr(r.err.size() - line.size())) << r.err;  // after the tool's own stderr
    const json summary = json::parse(s.read_pkg_file("s.json"));
    EXPECT_EQ("1 of 2 flashes failed (" + c.address + ": " + c.reason + ")", summary["reason"]);
    bool found = false;
    // Entries are found by address, so the test does not depend on their order.
    for (const json& a : summary["adapters"])
      if (a["address"] == c.address) {
        found = true;
        EXPECT_EQ("failed", a["outcome"]);
        EXPECT_EQ(c.reason, a["reason"]);
      }
    EXPECT_TRUE(found) << summary.dump(2);
  }
}

}  // namespace
