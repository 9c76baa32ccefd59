// --plan in every update form and --json for -c and --plan, through the real binary on
// the simulated server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output.h"
#include "sim.h"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

// Builds a vendor function with its PSID, installed firmware, MAC and interface names. Empty names
// show as "-" in the plan table and as [] in JSON.
sim::Function adapter(const std::string& addr, const std::string& psid, const std::string& fw,
                      const std::string& mac, std::vector<std::string> ifnames) {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.fw = fw;
  f.mac = mac;
  f.ifnames = std::move(ifnames);
  return f;
}

// Catalogue entry with an explicit product name and image file; the device id is fixed at 7A17.
sim::CatalogueEntry entry(const std::string& name, const std::string& psid, const std::string& rom,
                          const std::string& file) {
  sim::CatalogueEntry e;
  e.name = name;
  e.devid = "7A17";
  e.psid = psid;
  e.rom = rom;
  e.fwFile = file;
  return e;
}

// One adapter per kind of plan: one behind (03), one on the offered version (04), one
// ahead of it (05), one without an offer (0a), one whose image lies outside nic_fw
// (0c); and another vendor's NIC (0b).
sim::Machine planned_machine() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  // 03 is behind and has interfaces eth2 and eth3. 04 is on 16.35.2000 with no interfaces. 05 runs
  // 20.1.0, above the 20.0.5 offered. 0a has no catalogue entry, and 0c is offered ../twelve.bin.
  m.functions = {adapter("0000:03:00.0", "VLX0000000001", "16.35.1000", "02:5e:a7:00:00:01", {"eth2", "eth3"}),
                 adapter("0000:04:00.0", "VLX0000000002", "16.35.2000", "02:5e:a7:00:00:02", {}),
                 adapter("0000:05:00.0", "VLX0000000003", "20.1.0", "02:5e:a7:00:00:03", {"eth5"}),
                 adapter("0000:0a:00.0", "VLX0000000009", "16.35.2000", "02:5e:a7:00:00:09", {"eth9"}),
                 adapter("0000:0c:00.0", "VLX0000000012", "16.35.1000", "02:5e:a7:00:00:0c", {"eth12"})};
  // Empty PSID, version and MAC: only vendor 8086 and device 1572 identify it, and the tool cannot
  // open it. JSON lists it under other_functions, and -u refuses it as not a vendor device.
  sim::Function other = adapter("0000:0b:00.0", "", "", "", {"eth10"});
  other.vendor = other.subvendor = 0x8086;
  other.device = 0x1572;
  other.flint_knows = false;
  m.functions.push_back(other);
  // Its file name climbs out of nic_fw, which every plan refuses; write_image is cleared for this
  // entry.
  sim::CatalogueEntry outside = entry("Adapter Twelve", "VLX0000000012", "16.35.2000", "../twelve.bin");
  outside.write_image = false;
  // Adapter One also has an older 16.9.100 ROM, but the table offers only one_new.bin. JSON's
  // offered list keeps both entries in catalogue order.
  m.catalogue = {entry("Adapter One", "VLX0000000001", "16.9.100", "one_old.bin"),
                 entry("Adapter One", "VLX0000000001", "16.35.2000", "one_new.bin"),
                 entry("Adapter Two", "VLX0000000002", "16.35.2000", "two.bin"),
                 entry("Adapter Three", "VLX0000000003", "20.0.5", "three.bin"),
                 outside};
  return m;
}

// The buffer is zeroed and gethostname may fill all but the last byte, so the result stays
// terminated even for a truncated name. The JSON documents expect this value as host.
std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

const std::string kHeadDisabled = "\n" + std::string(98, '#') + "\n" + kToolTitle +
                                  "\nCopyright (c) 2026 the quillex developers. All rights reserved.\n" +
                                  std::string(98, '#') + "\n\n";

// The blocks of the planned machine's adapters, by what the form does with them.
const std::string kRefusedTwelve =
    "0000:0c:00.0  eth12  Adapter Twelve\n"
    "    installed  16.35.1000\n"
    "    offered    16.35.2000  ../twelve.bin\n"
    "    plan       refuse: image ../twelve.bin is outside nic_fw/\n\n";
// Blocks whose plan line varies by form. Each block is address, interfaces and name, then
// installed version, offered version and image, the plan, and an empty line.
std::string one(const std::string& plan) {
  return "0000:03:00.0  eth2,eth3  Adapter One\n"
         "    installed  16.35.1000\n"
         "    offered    16.35.2000  one_new.bin\n"
         "    plan       " + plan + "\n\n";
}
// 04 has no interfaces, shown as "-".
std::string two(const std::string& plan) {
  return "0000:04:00.0  -  Adapter Two\n"
         "    installed  16.35.2000\n"
         "    offered    16.35.2000  two.bin\n"
         "    plan       " + plan + "\n\n";
}
// 05's offer is older than what is installed.
std::string three(const std::string& plan) {
  return "0000:05:00.0  eth5  Adapter Three\n"
         "    installed  20.1.0\n"
         "    offered    20.0.5  three.bin\n"
         "    plan       " + plan + "\n\n";
}
// 0a has no catalogue entry, so its name prints as "-" and its offer as nothing.
const std::string kNothingNine =
    "0000:0a:00.0  eth9  -\n"
    "    installed  16.35.2000\n"
    "    offered    nothing\n"
    "    plan       skip: nothing offered\n\n";

bool any_burn(const sim::Run& r) { return !r.burns().empty(); }

TEST(E2ePlan, TableOfEveryUpdateFormFlashesAsksAndWritesNothing) {
  // A form's arguments and its whole expected stdout.
  struct Case {
    Args args;
    std::string out;
  };
  // Every form except -s prints this line; the silent form leaves it out.
  const std::string disabled = "SecureBoot is disabled.\n";
  // Interactive asks with default y for an upgrade and default n for a rewrite or downgrade.
  // Silent flashes only upgrades, while silent-force and assume-yes flash all three. In every form
  // 0c is refused and 0a skipped, and 0c's refusal comes first.
  const Case cases[] = {
      {{"--plan"}, kHeadDisabled + disabled + "Plan (mode: interactive); nothing is flashed.\n\n" + kRefusedTwelve +
                       one("ask: default y: flashes one_new.bin (16.35.2000)") +
                       two("ask: default n: flashes two.bin (16.35.2000)") +
                       three("ask: default n: flashes three.bin (20.0.5)") + kNothingNine},
      {{"-s", "--plan"}, kHeadDisabled + "Plan (mode: silent); nothing is flashed.\n\n" + kRefusedTwelve +
                             one("flash: upgrade") + two("skip: up to date") + three("skip: up to date") +
                             kNothingNine},
      {{"--plan", "-s", "-f"}, kHeadDisabled + "Plan (mode: silent-force); nothing is flashed.\n\n" + kRefusedTwelve +
                                   one("flash: upgrade") + two("flash: rewrite") + three("flash: downgrade") +
                                   kNothingNine},
      {{"-y", "--plan"}, kHeadDisabled + disabled + "Plan (mode: assume-yes); nothing is flashed.\n\n" +
                             kRefusedTwelve + one("flash: upgrade") + two("flash: rewrite") +
                             three("flash: downgrade") + kNothingNine},
  };
  // One server serves all forms, so any form that flashed would change what the later forms see.
  sim::Server s(planned_machine());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Each run is given four y answers. The exact stdout match shows no prompt was printed, and no
    // burn followed.
    const sim::Run r = s.run(c.args, "y\ny\ny\ny\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(any_burn(r));
  }
  // No form wrote the discovery report, and 03 still has its old firmware.
  EXPECT_EQ("", s.read_pkg_file("nicdiscovery.xml"));
  EXPECT_EQ("16.35.1000", s.fw_version("0000:03:00.0"));
}

// One report device. The interface name goes in device_id, and the address is split into bus,
// device and function. version is always empty, and every device gets the MAC 025ea7000001.
std::string device_xml(const std::string& id, const std::string& psid, const std::string& bus,
                       const std::string& dev, const std::string& fn, const std::string& name,
                       const std::string& active, const std::string& action) {
  return "<device><device_id value=\"" + id + "\"/><venid value=\"15B3\"/><devid value=\"7A17\"/>"
         "<subvenid value=\"15B3\"/><subdevid value=\"7A06\"/><macaddress value=\"025ea7000001\"/>"
         "<product_id value=\"" + name + "\"/><busnumber value=\"" + bus + "\"/><devicenumber value=\"" + dev +
         "\"/><funcnumber value=\"" + fn + "\"/><slotnumber value=\"\"/><nictype value=\"VELTRIX\"/>"
         "<fw_item><type value=\"ROM\"/><firmware_id value=\"" + psid + "\"/><version value=\"\"/>"
         "<active_version value=\"" + active + "\"/><action value=\"" + action + "\"/>"
         "<duration value=\"210\"/><message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
}

// Wraps the device elements in the report header and devices list.
std::string report_xml(const std::string& devices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\">"
         "<type value=\"VELTRIX_NIC\"/><version value=\"1.0.0\"/><devices>\n" + devices +
         "</devices></ostrel_rom_discovery>\n";
}

// A report that lists one adapter twice, asks for a rewrite and a downgrade, and names
// a bad address, another vendor's NIC, an empty slot and an image outside nic_fw.
std::string planned_report() {
  // Report order: 03; a bus with a stray suffix; the other vendor's 0b; 03 again; 04 asking for a
  // rewrite; 05 asking for a downgrade; a 7f address with no function; 0c; and 0a. Each device's
  // active_version is the installed version the plan shows.
  return report_xml(device_xml("eth2", "VLX0000000001", "0000:03", "00", "0", "One", "16.35.1000", "upgrade") +
                    device_xml("eth0", "VLX0000000001", "0000:03;reboot", "00", "0", "Bad", "16.35.1000", "upgrade") +
                    device_xml("eth10", "VLX0000000001", "0000:0b", "00", "0", "Other", "16.35.1000", "upgrade") +
                    device_xml("eth2", "VLX0000000001", "0000:03", "00", "0", "One again", "16.35.1000", "upgrade") +
                    device_xml("eth4", "VLX0000000002", "0000:04", "00", "0", "Two", "16.35.2000", "rewrite") +
                    device_xml("eth5", "VLX0000000003", "0000:05", "00", "0", "Three", "20.1.0", "downgrade") +
                    device_xml("eth7", "VLX0000000001", "0000:7f", "00", "0", "Gone", "16.35.1000", "upgrade") +
                    device_xml("eth12", "VLX0000000012", "0000:0c", "00", "0", "Twelve", "16.35.1000", "upgrade") +
                    device_xml("eth9", "VLX0000000009", "0000:0a", "00", "0", "Nine", "16.35.2000", "Nothing"));
}

TEST(E2ePlan, ReportPlanRefusalsFirstThenDuplicates) {
  sim::Server s(planned_machine());
  s.write_pkg_file("in.xml", planned_report());
  const sim::Run r = s.run({"--plan", "-u", "in.xml"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // Refusals come first in report order, then the remaining devices in report order, then one line
  // per duplicate. The 7f device keeps the installed version the report states.
  EXPECT_EQ(kHeadDisabled + "Plan (mode: report); nothing is flashed.\n\n"
                "0000:03;reboot:00.0  eth0  Bad\n"
                "    installed  16.35.1000\n"
                "    offered    nothing\n"
                "    plan       refuse: no valid PCI address \"0000:03;reboot:00.0\"\n\n"
                "0000:0b:00.0  eth10  Other\n"
                "    installed  16.35.1000\n"
                "    offered    nothing\n"
                "    plan       refuse: PCI function 0000:0b:00.0 is not a Veltrix device (vendor 8086)\n\n"
                "0000:7f:00.0  eth7  Gone\n"
                "    installed  16.35.1000\n"
                "    offered    nothing\n"
                "    plan       refuse: no PCI function 0000:7f:00.0 on this server\n\n"
                "0000:0c:00.0  eth12  Twelve\n"
                "    installed  16.35.1000\n"
                "    offered    16.35.2000  ../twelve.bin\n"
                "    plan       refuse: image ../twelve.bin is outside nic_fw/\n\n"
                "0000:03:00.0  eth2  One\n"
                "    installed  16.35.1000\n"
                "    offered    16.35.2000  one_new.bin\n"
                "    plan       flash: upgrade\n\n"
                "0000:04:00.0  eth4  Two\n"
                "    installed  16.35.2000\n"
                "    offered    16.35.2000  two.bin\n"
                "    plan       flash: rewrite\n\n"
                "0000:05:00.0  eth5  Three\n"
                "    installed  20.1.0\n"
                "    offered    20.0.5  three.bin\n"
                "    plan       flash: downgrade\n\n"
                "0000:0a:00.0  eth9  Nine\n"
                "    installed  16.35.2000\n"
                "    offered    nothing\n"
                "    plan       skip: nothing offered\n\n"
                "0000:03:00.0  skip: duplicate\n",
            r.out);
  // Planning a report does not start the flash tool at all, not even to query.
  EXPECT_TRUE(r.flint_calls.empty());
  // What the plan said is what -u does: the same burns, and the refusals count as failures.
  const sim::Run u = s.run({"-u", "in.xml"});
  EXPECT_EQ(2, u.status);
  // Exactly 03, 04 and 05 are burned, in report order, each from ./nic_fw, with the action each
  // device's report asks for.
  const std::vector<std::vector<std::string>> burns{
      {"vxtflint", "-s", "-y", "-d", "0000:03:00.0", "-i", "./nic_fw/one_new.bin", "b"},
      {"vxtflint", "-s", "-y", "-d", "0000:04:00.0", "-i", "./nic_fw/two.bin", "b"},
      {"vxtflint", "-s", "-y", "-d", "0000:05:00.0", "-i", "./nic_fw/three.bin", "b"}};
  EXPECT_EQ(burns, u.burns());
}


// Where two rules meet, the plan says what the run does: under -s alone an adapter with
// nothing newer is skipped before its image is checked; under -u a failed image lookup
// stops the run, and no later device is reached.
TEST(E2ePlan, WhereRulesMeetThePlanIsTheRun) {
  sim::Machine m = planned_machine();
  m.catalogue[2].fwFile = "../two.bin";      // 04 runs the only version offered
  m.catalogue[1].fwFile = "Pellam_one.bin";  // 03: the lookup program knows no image
  sim::Server s(m);
  const auto contains = [](const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
  };
  sim::Run plan = s.run({"-s", "--plan"});
  EXPECT_EQ(0, plan.status) << plan.err;
  // Under -s, 04 is skipped as up to date, so its image outside nic_fw is never refused.
  EXPECT_TRUE(contains(plan.out,
                       "0000:04:00.0  -  Adapter Two\n"
                       "    installed  16.35.2000\n"
                       "    offered    16.35.2000  ../two.bin\n"
                       "    plan       skip: up to date\n\n"))
      << plan.out;
  // The real silent run writes a summary that the plan is checked against.
  sim::Run run = s.run({"-s", "--summary", "s.json"});
  const json silent = json::parse(s.read_pkg_file("s.json"));
  // Five adapters: the five vendor functions in address order, so index 1 is 04.
  ASSERT_EQ(5u, silent["adapters"].size());
  EXPECT_EQ("0000:04:00.0", silent["adapters"][1]["address"]);
  EXPECT_EQ("up_to_date", silent["adapters"][1]["outcome"]);
  // burn[4] is the address in the burn argv shape the previous test shows.
  for (const auto& burn : run.burns()) EXPECT_NE("0000:04:00.0", burn[4]);

  // A report of 03 and 05 only.
  s.write_pkg_file("in.xml",
                   report_xml(device_xml("eth2", "VLX0000000001", "0000:03", "00", "0", "One", "16.35.1000", "upgrade") +
                              device_xml("eth5", "VLX0000000003", "0000:05", "00", "0", "Three", "20.1.0",
                                         "downgrade")));
  plan = s.run({"--plan", "-u", "in.xml"});
  EXPECT_EQ(0, plan.status) << plan.err;
  // 03 is refused because the lookup gave no image, and 05 is planned as not reached rather than
  // as a downgrade.
  EXPECT_TRUE(contains(plan.out,
                       "Plan (mode: report); nothing is flashed.\n\n"
                       "0000:03:00.0  eth2  One\n"
                       "    installed  16.35.1000\n"
                       "    offered    16.35.2000  Pellam_one.bin\n"
                       "    plan       refuse: the image-lookup program gave no image for it\n\n"
                       "0000:05:00.0  eth5  Three\n"
                       "    installed  20.1.0\n"
                       "    offered    nothing\n"
                       "    plan       skip: not reached: an earlier device stops the run\n\n"))
      << plan.out;
  run = s.run({"-u", "in.xml", "--summary", "u.json"});
  // The run fails with status 2 without burning 05.
  EXPECT_EQ(2, run.status);
  EXPECT_TRUE(run.burns().empty());
  const json summary = json::parse(s.read_pkg_file("u.json"));
  // 03 failed and 05 was not reached, in report order.
  ASSERT_EQ(2u, summary["adapters"].size());
  EXPECT_EQ("failed", summary["adapters"][0]["outcome"]);
  EXPECT_EQ("not_reached", summary["adapters"][1]["outcome"]);
}

// Every field of one adapter object.
json adapter_json(const std::string& address, json interfaces, const std::string& psid, const std::string& mac,
                  const std::string& model, const std::string& installed, json offered, const std::string& action,
                  json image, json target) {
  // Fourteen fields. The PCI ids are always the planned machine's lowercase 15b3/7a17/15b3/7a06,
  // offered is an array of offers, and image and target_version are null when nothing is offered.
  return json{{"address", address},
              {"interfaces", interfaces},
              {"vendor_id", "15b3"},
              {"device_id", "7a17"},
              {"subsystem_vendor_id", "15b3"},
              {"subsystem_device_id", "7a06"},
              {"psid", psid},
              {"mac", mac},
              {"model", model},
              {"installed", installed},
              {"offered", offered},
              {"action", action},
              {"image", image},
              {"target_version", target}};
}

// One catalogue offer: version, image file and product name.
json offer(const std::string& version, const std::string& image, const std::string& name) {
  return json{{"version", version}, {"image", image}, {"name", name}};
}

// The planned machine's adapters as -c --json shows them.
std::vector<json> current_adapters() {
  // In address order. Under -c, 0c is listed with action upgrade and its ../twelve.bin image, and
  // 04 and 05 show rewrite and downgrade, whatever a form would then do with them.
  return {
      adapter_json("0000:03:00.0", {"eth2", "eth3"}, "VLX0000000001", "02:5e:a7:00:00:01", "Adapter One",
                   "16.35.1000",
                   {offer("16.9.100", "one_old.bin", "Adapter One"), offer("16.35.2000", "one_new.bin", "Adapter One")},
                   "upgrade", "one_new.bin", "16.35.2000"),
      adapter_json("0000:04:00.0", json::array(), "VLX0000000002", "02:5e:a7:00:00:02", "Adapter Two", "16.35.2000",
                   {offer("16.35.2000", "two.bin", "Adapter Two")}, "rewrite", "two.bin", "16.35.2000"),
      adapter_json("0000:05:00.0", {"eth5"}, "VLX0000000003", "02:5e:a7:00:00:03", "Adapter Three", "20.1.0",
                   {offer("20.0.5", "three.bin", "Adapter Three")}, "downgrade", "three.bin", "20.0.5"),
      adapter_json("0000:0a:00.0", {"eth9"}, "VLX0000000009", "02:5e:a7:00:00:09", "", "16.35.2000", json::array(),
                   "Nothing", nullptr, nullptr),
      adapter_json("0000:0c:00.0", {"eth12"}, "VLX0000000012", "02:5e:a7:00:00:0c", "Adapter Twelve", "16.35.1000",
                   {offer("16.35.2000", "../twelve.bin", "Adapter Twelve")}, "upgrade", "../twelve.bin",
                   "16.35.2000")};
}

// Fields every document starts with; host comes from gethostname.
json document_head() {
  return json{{"schema", 1}, {"tool", "quillex"}, {"version", "1.1.0"}, {"host", host_name()},
              {"secure_boot", "disabled"}};
}

// The other vendor's function, given by address and vendor name only.
const json kOtherFunctions = json::array({json{{"address", "0000:0b:00.0"}, {"vendor", "Intel Corporation"}}});

TEST(E2eJson, CurrentTableAsOneDocumentWithEveryField) {
  sim::Server s(planned_machine());
  const sim::Run r = s.run({"--json", "-c"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  json expected = document_head();
  expected["adapters"] = current_adapters();
  expected["other_functions"] = kOtherFunctions;
  // problems must be an empty array, not a missing key.
  expected["problems"] = json::array();
  const json got = json::parse(r.out);  // throws, failing the test, on anything but one document
  EXPECT_EQ(expected, got) << got.dump(2);
  // The -c run itself is unchanged by the JSON run beside it.
  EXPECT_EQ(0u, s.run({"-c"}).out.find(kHeadDisabled + "SecureBoot is disabled.\n"));
}

TEST(E2eJson, PlanDocumentForAnUpdateFormAndForAReport) {
  sim::Server s(planned_machine());
  std::vector<json> adapters = current_adapters();
  // Plans in current_adapters order under -s: 03 flashed, 04 and 05 skipped as up to date, 0a with
  // nothing offered, and 0c refused.
  const std::pair<const char*, const char*> silent[] = {
      {"flash", "upgrade"}, {"skip", "up to date"}, {"skip", "up to date"}, {"skip", "nothing offered"},
      {"refuse", "image ../twelve.bin is outside nic_fw/"}};
  for (size_t i = 0; i < adapters.size(); ++i) {
    adapters[i]["plan"] = silent[i].first;
    adapters[i]["reason"] = silent[i].second;
    // Only a flashed adapter keeps image and target_version; the rest get null.
    if (std::string(silent[i].first) != "flash") adapters[i]["image"] = adapters[i]["target_version"] = nullptr;
  }
  json expected = document_head();
  expected["mode"] = "silent";
  expected["adapters"] = adapters;
  expected["other_functions"] = kOtherFunctions;
  expected["problems"] = json::array();
  // Plan documents also carry unfinished_flashes, empty here.
  expected["unfinished_flashes"] = json::array();
  sim::Run r = s.run({"-s", "--json", "--plan"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  json got = json::parse(r.out);
  EXPECT_EQ(expected, got) << got.dump(2);

  // Under -u: one object per report device in report order, no other functions.
  s.write_pkg_file("in.xml", planned_report());
  r = s.run({"--plan", "--json", "-u", "in.xml"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  got = json::parse(r.out);
  EXPECT_EQ("report", got["mode"]);
  EXPECT_EQ(json::array(), got["other_functions"]);
  // Nine objects, one per report device, including the duplicate and the refusals.
  ASSERT_EQ(9u, got["adapters"].size());
  std::vector<std::string> plans;
  // Reduces each adapter to "plan: reason". Here the duplicate keeps its report position, unlike
  // the table, which lists it last.
  for (const json& a : got["adapters"]) plans.push_back(a["plan"].get<std::string>() + ": " + a["reason"].get<std::string>());
  const std::vector<std::string> expected_plans{
      "flash: upgrade",
      "refuse: no valid PCI address \"0000:03;reboot:00.0\"",
      "refuse: PCI function 0000:0b:00.0 is not a Veltrix device (vendor 8086)",
      "skip: duplicate",
      "flash: rewrite",
      "flash: downgrade",
      "refuse: no PCI function 0000:7f:00.0 on this server",
      "refuse: image ../twelve.bin is outside nic_fw/",
      "skip: nothing offered"};
  EXPECT_EQ(expected_plans, plans);
  // The fifth report device. Its interface, MAC 025ea7000001 and model Two come from the report,
  // while the offer's name, Adapter Two, comes from the catalogue.
  json rewrite = adapter_json("0000:04:00.0", {"eth4"}, "VLX0000000002", "025ea7000001", "Two", "16.35.2000",
                              {offer("16.35.2000", "two.bin", "Adapter Two")}, "rewrite", "two.bin", "16.35.2000");
  rewrite["plan"] = "flash";
  rewrite["reason"] = "rewrite";
  EXPECT_EQ(rewrite, got["adapters"][4]);
}

// Reads a file from the server's tmp directory; a missing file gives an empty string.
std::string tmp_file(const sim::Server& s, const std::string& name) {
  std::ifstream in(s.tmp_dir() + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(E2ePlan, StatusOneWhileAFlashRunsAndTwoWhenTheInventoryFails) {
  sim::Machine m = planned_machine();
  // Each burn takes 1.5 s, long enough for the two foreground runs to start while it lasts.
  m.burn_delay_ms = 1500;
  sim::Server s(m);
  const std::string q = QUILLEX_BIN;
  // Starts quillex -s in the background and polls every 20 ms until a burn call is running. It
  // then runs --plan and -c --json and records their statuses. The [y] class keeps pgrep -f from
  // matching the shell's own command line, which contains the pattern text itself.
  const std::string script = "(" + q + " -s > /tmp/o1 2> /tmp/e1) & p1=$!\n"
      "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n" +
      q + " --plan > /tmp/o2 2> /tmp/e2; echo $? > /tmp/rc2\n" +
      q + " -c --json > /tmp/o3 2> /tmp/e3; echo $? > /tmp/rc3\n"
      "wait $p1; echo $? > /tmp/rc1\n";
  const sim::Run r = s.run_command({"/bin/sh", "-c", script});
  ASSERT_EQ(0, r.status) << r.err;
  // Both runs refuse with status 1 while the flash runs. The plan prints only the banner and the
  // SecureBoot line, and the JSON run prints nothing on stdout.
  EXPECT_EQ("1\n", tmp_file(s, "rc2"));
  EXPECT_EQ(kHeadDisabled + "SecureBoot is disabled.\n", tmp_file(s, "o2"));
  EXPECT_NE(std::string::npos, tmp_file(s, "e2").find("a firmware flash is in progress on this server"));
  EXPECT_EQ("1\n", tmp_file(s, "rc3"));
  EXPECT_EQ("", tmp_file(s, "o3"));
  EXPECT_NE(std::string::npos, tmp_file(s, "e3").find("a firmware flash is in progress on this server"));

  // No adapter yields a version and PSID: the plan cannot be made. The JSON document
  // says why for each function.
  for (sim::Function& f : s.machine().functions) f.raw_query = "nothing useful\n";
  s.apply();
  // Both plan forms fail with status 2 and the same message.
  for (const Args& a : {Args{"--plan", "-s"}, Args{"--plan", "--json"}}) {
    const sim::Run p = s.run(a);
    EXPECT_EQ(2, p.status);
    EXPECT_EQ("quillex: the adapter inventory failed; nothing was planned\n", p.err);
    if (a.back() != "--json") {
      EXPECT_EQ(kHeadDisabled, p.out);
      continue;
    }
    const json doc = json::parse(p.out);
    // Five refused adapters, each with a failed query and one problem each.
    ASSERT_EQ(5u, doc["adapters"].size());
    for (const json& f : doc["adapters"]) {
      EXPECT_EQ("refuse", f["plan"]);
      EXPECT_EQ("failed", f["query"]);
      EXPECT_EQ("query failed: the flash tool's answer has no usable FW Version and no PSID", f["reason"]);
    }
    EXPECT_EQ(5u, doc["problems"].size());
  }
  // A report that cannot be read.
  s.write_pkg_file("bad.xml", "<not a report");
  // An unparsable report gives status 2 and nothing on stdout.
  const sim::Run p = s.run({"--plan", "--json", "-u", "bad.xml"});
  EXPECT_EQ(2, p.status);
  EXPECT_EQ("", p.out);
  // After the XML parser's own complaints.
  const std::string why = "\nquillex: report bad.xml could not be parsed; nothing was planned\n";
  // Guards the substr below, which would throw if err were shorter than why.
  ASSERT_GE(p.err.size(), why.size());
  EXPECT_EQ(why, p.err.substr(p.err.size() - why.size())) << p.err;
}

TEST(E2eJson, SecureBootEnabledOrItsToolsMissing) {
  sim::Machine m = planned_machine();
  m.mokutil_line = "SecureBoot enabled";
  // The vxt probe tool and the system flint are present, and the packaged tool is not.
  m.vxt_present = true;
  m.system_flint_present = true;
  m.packaged_flint_present = false;  // the system's tool serves: the missing one is not mentioned
  sim::Server s(m);
  // The probe's tools talk on their stdout: in a JSON run that goes to stderr.
  sim::Run r = s.run({"-c", "--json"});
  EXPECT_EQ(0, r.status);
  // The probe's two lines come on stderr, so stdout stays a single JSON document.
  EXPECT_EQ("vxt: service state of the simulated server\nvxt: starting service\n", r.err);
  const json got = json::parse(r.out);
  EXPECT_EQ("enabled", got["secure_boot"]);
  // The inventory still lists all five adapters.
  EXPECT_EQ(5u, got["adapters"].size());

  // Without the system flint as well, no flash tool is left.
  s.machine().system_flint_present = false;
  s.apply();
  // -c and the silent plan both exit 1 with nothing on stdout. stderr ends with the SecureBoot
  // message after the shell's not-found line.
  for (const Args& a : {Args{"-c", "--json"}, Args{"--plan", "--json", "-s"}}) {
    r = s.run(a);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("vxt: service state of the simulated server\nvxt: starting service\nsh: 1: /usr/bin/flint: not found\n"
              "quillex: SecureBoot is enabled. vxt and flint tools are not available/installed for firmware flash.\n",
              r.err);
  }
}

}  // namespace
