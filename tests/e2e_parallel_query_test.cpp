// Flash-tool queries run side by side on the simulated server: one query per
// function, functions of different devices at the same time (16 at most), a query that
// failed beside others retried alone, and everything told exactly as by a sequential
// run: console, log, report and the query notes file. Also the limits on a query: its
// time, its line length, the control bytes of its values, interrupts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::foreign;

// Builds a vendor function at addr with the given PSID, base MAC and installed firmware. Every
// other field keeps the value sim::Function starts with, so callers change flint_knows or
// raw_query on the returned copy.
sim::Function veltrix(const std::string& addr, const std::string& psid, const std::string& mac,
                      const std::string& fw = "16.35.2000") {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.mac = mac;
  f.fw = fw;
  return f;
}

// Derives the name and image file from the PSID and ROM version. The name is a fixed prefix
// followed by the PSID, and entry("VLX0000000003", "16.35.2000") gets the file
// "fw-VLX0000000003-16.35.2000.bin". The device id is always 7A17, the id the goldens print in
// each pciIdString line.
sim::CatalogueEntry entry(const std::string& psid, const std::string& rom) {
  sim::CatalogueEntry e;
  e.name = "Meridian " + psid;
  e.devid = "7A17";
  e.psid = psid;
  e.rom = rom;
  e.fwFile = "fw-" + psid + "-" + rom + ".bin";
  return e;
}

// Foreign NICs, a dual-port adapter listed twice (the second listing skipped), a function the tool
// cannot open, one with an over-long PSID, one whose output lacks the PSID, and adapters
// with and without catalogue entries.
sim::Machine identity_machine() {
  sim::Machine m;
  // This probe answer is what produces the goldens' console line "SecureBoot is disabled.".
  m.mokutil_line = "SecureBoot disabled";
  sim::Function unknown = veltrix("0000:05:00.0", "VLX0000000005", "02:5e:a7:00:05:00");
  // With flint_knows off, the tool cannot open 05. The sequential notes then end its entry with
  // "PSID or FW_Version is not found for 0000:05:00.0".
  unknown.flint_knows = false;
  sim::Function no_psid = veltrix("0000:07:00.0", "VLX0000000007", "02:5e:a7:00:07:00");
  // The answer for 07 carries FW Version and Base MAC but no PSID line, which the goldens record
  // as another not-found note.
  no_psid.raw_query = "Image type:            VXB2\nFW Version:            16.35.2000\nBase MAC:              02:5e:a7:00:07:00\n";
  // Order matters: the goldens number the listed functions [0] to [8] in this order, with 03:00.1
  // and 08:00.1 left out of that list. 06's PSID of 30 'P's is one over the 29-character limit its
  // note names. 0a repeats 03's PSID and MAC, so it is skipped as the second device of that
  // adapter.
  m.functions = {foreign("0000:01:00.0"),
                 veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00", "16.33.1048"),
                 veltrix("0000:03:00.1", "VLX0000000003", "02:5e:a7:00:03:00", "16.33.1048"),
                 veltrix("0000:04:00.0", "VLX0000000004", "02:5e:a7:00:04:00"),
                 unknown,
                 veltrix("0000:06:00.0", std::string(30, 'P'), "02:5e:a7:00:06:00"),
                 no_psid,
                 veltrix("0000:08:00.0", "VLX0000000008", "02:5e:a7:00:08:00", "16.30.1000"),
                 veltrix("0000:08:00.1", "VLX0000000008", "02:5e:a7:00:08:01", "16.30.1000"),
                 foreign("0000:09:00.0"),
                 veltrix("0000:0a:00.0", "VLX0000000003", "02:5e:a7:00:03:00", "16.33.1048")};
  // PSID 03 has two ROMs, so its table shows both 16.33.1048 and 16.35.2000 as available. 08 gets
  // one newer ROM and so plans an upgrade. 04 has no entry, which yields its "Nothing" row and the
  // log's "no matching firmware file in XML" error.
  m.catalogue = {entry("VLX0000000003", "16.35.2000"), entry("VLX0000000003", "16.33.1048"),
                 entry("VLX0000000008", "16.35.2000")};
  return m;
}

// What a run leaves to be seen, with what differs from run to run made constant: the
// notes file's name, log times, and the source lines in error texts.
struct Seen {
  std::string out, err, log, notes, report;
  // The defaulted comparison compares the five strings in declaration order.
  bool operator==(const Seen&) const = default;
};

// Reads the whole file byte for byte. When the file cannot be opened, the insertion copies nothing
// and the result is empty; this is how a -c run's absent report and a removed notes file read
// back.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces, in order: the six random characters of a /tmp/data notes name with XXXXXX; each
// bracketed ctime-style timestamp (weekday, month, space-padded day, time, year) with [T]; and the
// number after vxtflint or common_utilities with N, so "vxtflint,417" becomes "vxtflint,N".
std::string constant(const std::string& s) {
  std::string t = std::regex_replace(s, std::regex("/tmp/data[A-Za-z0-9]{6}"), "/tmp/dataXXXXXX");
  t = std::regex_replace(t, std::regex(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}\])"), "[T]");
  return std::regex_replace(t, std::regex(R"((vxtflint|common_utilities),\d+)"), "$1,N");
}

Seen seen_of(const sim::Server& server, const sim::Run& r) {
  Seen s{constant(r.out), constant(r.err), constant(r.log), "<none>", slurp(server.tmp_dir() + "/r.xml")};
  std::smatch mt;
  if (std::regex_search(r.out, mt, std::regex(R"(please check /tmp/(data[A-Za-z0-9]{6})\n)")))
    s.notes = constant(slurp(server.tmp_dir() + "/" + mt[1].str()));
  return s;
}

// What today's sequential run gives for `quillex -c`.
const Seen kCurrentGolden{
    "\n"
    "##################################################################################################\n"
    "quillex - Veltrix Network Adapter Firmware Update Utility\n"
    "Copyright (c) 2026 the quillex developers. All rights reserved.\n"
    "##################################################################################################\n"
    "\n"
    "SecureBoot is disabled.\n"
    "List of Network Adapters detected on the Server.................\n"
    "[0] 0000:01:00.0 Intel Corporation\n"
    "[1] 0000:03:00.0 Veltrix Technologies\n"
    "[2] 0000:04:00.0 Veltrix Technologies\n"
    "[3] 0000:05:00.0 Veltrix Technologies\n"
    "[4] 0000:06:00.0 Veltrix Technologies\n"
    "[5] 0000:07:00.0 Veltrix Technologies\n"
    "[6] 0000:08:00.0 Veltrix Technologies\n"
    "[7] 0000:09:00.0 Intel Corporation\n"
    "[8] 0000:0a:00.0 Veltrix Technologies\n"
    "\n"
    "If PSID or FW_Version is not found for some interfaces, please check /tmp/dataXXXXXX\n"
    "\n"
    "Interface 0000:01:00.0 is not Veltrix one.\n"
    "\n"
    "Veltrix card info for 0000:03:00.0 = FW_VERSION 16.33.1048, BUS_INFO 0000:03:00.0, PSID VLX0000000003\n"
    "0000:03:00.0\n"
    "DEVICE INFO---------->15b3 7a17 15b3 7a06\n"
    "pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000003\n"
    "\n"
    "\n"
    "Veltrix card info for 0000:04:00.0 = FW_VERSION 16.35.2000, BUS_INFO 0000:04:00.0, PSID VLX0000000004\n"
    "0000:04:00.0\n"
    "DEVICE INFO---------->15b3 7a17 15b3 7a06\n"
    "pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000004\n"
    "\n"
    "\n"
    "Veltrix card info for 0000:08:00.0 = FW_VERSION 16.30.1000, BUS_INFO 0000:08:00.0, PSID VLX0000000008\n"
    "0000:08:00.0\n"
    "DEVICE INFO---------->15b3 7a17 15b3 7a06\n"
    "pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000008\n"
    "\n"
    "Interface 0000:09:00.0 is not Veltrix one.\n"
    "Skipping interface 0000:0a:00.0 as it is the second device of Veltrix adapter with PSID VLX0000000003.\n"
    " PCI-ID              \t\tNIC\n"
    "15B3-7A17-15B3-7A06 \tMeridian VLX0000000003 \n"
    "\n"
    "     (Installed)           (Available)\n"
    "     Image      Version      Image        Version     \t\tInterface\n"
    "------------------------------------------------------------------------\n"
    "      ROM       16.33.1048    ROM\t\t16.33.1048\t\t0000:03:00.0\n"
    "                               \t\t16.35.2000\t\t0000:03:00.0\n"
    "\n"
    " PCI-ID              \t\tNIC\n"
    "15B3-7A17-15B3-7A06 \t \n"
    "\n"
    "     (Installed)           (Available)\n"
    "     Image      Version      Image        Version     \t\tInterface\n"
    "------------------------------------------------------------------------\n"
    "      ROM       16.35.2000    ROM\t\tNothing\t\t\t0000:04:00.0\n"
    "\n"
    " PCI-ID              \t\tNIC\n"
    "15B3-7A17-15B3-7A06 \tMeridian VLX0000000008 \n"
    "\n"
    "     (Installed)           (Available)\n"
    "     Image      Version      Image        Version     \t\tInterface\n"
    "------------------------------------------------------------------------\n"
    "      ROM       16.30.1000    ROM\t\t16.35.2000\t\t0000:08:00.0\n"
    "\n"
    "",
    "",
    "[ERROR]     [T] For 0000:04:00.0 no matching firmware file in XML\n"
    "\n"
    "",
    "\n"
    "\n"
    "FWUPG_ERROR: get_firmware_info filed RC = 1\n"
    "vxtflint,N\n"
    "\n"
    "\n"
    "\n"
    "FWUPG_ERROR: get_firmware_info filed RC = 1\n"
    "vxtflint,N\n"
    "\n"
    "\n"
    "\n"
    "FWUPG_ERROR: get_firmware_info filed RC = 1\n"
    "vxtflint,N\n"
    "\n"
    "\n"
    "\n"
    "FWUPG_ERROR: PSID or FW_Version is not found for 0000:05:00.0 interface\n"
    "\n"
    "\n"
    "FWUPG_ERROR: PSID of 0000:06:00.0 interface has 30 characters, more than 29; not used\n"
    "vxtflint,N\n"
    "\n"
    "\n"
    "\n"
    "FWUPG_ERROR: PSID or FW_Version is not found for 0000:06:00.0 interface\n"
    "\n"
    "\n"
    "FWUPG_ERROR: get_firmware_info filed RC = 1\n"
    "vxtflint,N\n"
    "\n"
    "\n"
    "\n"
    "FWUPG_ERROR: PSID or FW_Version is not found for 0000:07:00.0 interface\n"
    "",
    ""};

// What today's sequential run gives for `quillex -d`.
const Seen kDiscoveryGolden{
    "\n"
    "##################################################################################################\n"
    "quillex - Veltrix Network Adapter Firmware Update Utility\n"
    "Copyright (c) 2026 the quillex developers. All rights reserved.\n"
    "##################################################################################################\n"
    "\n"
    "",
    "",
    "[ERROR]     [T] For 0000:04:00.0 no matching firmware file in XML\n"
    "\n"
    "[ERROR]     [T] deviceId:Writing Interface Name\n"
    "\n"
    "[ERROR]     [T] deviceId:Writing Interface Name\n"
    "\n"
    "[ERROR]     [T] deviceId:Writing Interface Name\n"
    "\n"
    "",
    "<none>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ostrel_rom_discovery version=\"2.0.0.0\">\n"
    "    <type value=\"VELTRIX_NIC\"/>\n"
    "    <alt_name value=\"quillex - Veltrix Network Adapter Firmware Update Utility\"/>\n"
    "    <version value=\"1.0.0\"/>\n"
    "    <takes_effect value=\"reboot\"/>\n"
    "    <devices>\n"
    "        <device>\n"
    "            <device_id value=\"0000:03:00.0\"/>\n"
    "            <venid value=\"15B3\"/>\n"
    "            <devid value=\"7A17\"/>\n"
    "            <subvenid value=\"15B3\"/>\n"
    "            <subdevid value=\"7A06\"/>\n"
    "            <macaddress value=\"02:5e:a7:00:03:00\"/>\n"
    "            <product_id value=\"Meridian VLX0000000003\"/>\n"
    "            <busnumber value=\"0000:03\"/>\n"
    "            <devicenumber value=\"00\"/>\n"
    "            <funcnumber value=\"0\"/>\n"
    "            <slotnumber value=\"\"/>\n"
    "            <nictype value=\"VELTRIX\"/>\n"
    "            <fw_item>\n"
    "                <type value=\"ROM\"/>\n"
    "                <firmware_id value=\"VLX0000000003\"/>\n"
    "                <version value=\"16.35.2000\"/>\n"
    "                <active_version value=\"16.33.1048\"/>\n"
    "                <action value=\"upgrade\"/>\n"
    "                <duration value=\"210\"/>\n"
    "                <message value=\"\"/>\n"
    "                <shared value=\"no\"/>\n"
    "            </fw_item>\n"
    "        </device>\n"
    "        <device>\n"
    "            <device_id value=\"0000:04:00.0\"/>\n"
    "            <venid value=\"15B3\"/>\n"
    "            <devid value=\"7A17\"/>\n"
    "            <subvenid value=\"15B3\"/>\n"
    "            <subdevid value=\"7A06\"/>\n"
    "            <macaddress value=\"02:5e:a7:00:04:00\"/>\n"
    "            <product_id value=\"\"/>\n"
    "            <busnumber value=\"0000:04\"/>\n"
    "            <devicenumber value=\"00\"/>\n"
    "            <funcnumber value=\"0\"/>\n"
    "            <slotnumber value=\"\"/>\n"
    "            <nictype value=\"VELTRIX\"/>\n"
    "            <fw_item>\n"
    "                <type value=\"ROM\"/>\n"
    "                <firmware_id value=\"VLX0000000004\"/>\n"
    "                <version value=\"\"/>\n"
    "                <active_version value=\"16.35.2000\"/>\n"
    "                <action value=\"Nothing\"/>\n"
    "                <duration value=\"210\"/>\n"
    "                <message value=\"\"/>\n"
    "                <shared value=\"no\"/>\n"
    "            </fw_item>\n"
    "        </device>\n"
    "        <device>\n"
    "            <device_id value=\"0000:08:00.0\"/>\n"
    "            <venid value=\"15B3\"/>\n"
    "            <devid value=\"7A17\"/>\n"
    "            <subvenid value=\"15B3\"/>\n"
    "            <subdevid value=\"7A06\"/>\n"
    "            <macaddress value=\"02:5e:a7:00:08:00\"/>\n"
    "            <product_id value=\"Meridian VLX0000000008\"/>\n"
    "            <busnumber value=\"0000:08\"/>\n"
    "            <devicenumber value=\"00\"/>\n"
    "            <funcnumber value=\"0\"/>\n"
    "            <slotnumber value=\"\"/>\n"
    "            <nictype value=\"VELTRIX\"/>\n"
    "            <fw_item>\n"
    "                <type value=\"ROM\"/>\n"
    "                <firmware_id value=\"VLX0000000008\"/>\n"
    "                <version value=\"16.35.2000\"/>\n"
    "                <active_version value=\"16.30.1000\"/>\n"
    "                <action value=\"upgrade\"/>\n"
    "                <duration value=\"210\"/>\n"
    "                <message value=\"\"/>\n"
    "                <shared value=\"no\"/>\n"
    "            </fw_item>\n"
    "        </device>\n"
    "    </devices>\n"
    "</ostrel_rom_discovery>\n"
    ""};

// Takes argv[2] as a query's function address. A call with fewer than three arguments falls under
// the key "".
std::string addr_of(const sim::Call& c) { return c.argv.size() > 2 ? c.argv[2] : ""; }

// The most calls that ran at the same time.
size_t most_at_once(const std::vector<sim::Call>& calls) {
  // Checks each call's start instant and counts the calls whose half-open span [start, end)
  // contains it. The largest overlap is always reached at some call's start, so no other instants
  // are needed. For spans [0,3), [1,4) and [3,5), both later starts see 2, so the result is 2. A
  // call with end 0 covers no instant, so a killed call is counted at no start, not even its own.
  size_t most = 0;
  for (const sim::Call& c : calls) {
    size_t now = 0;
    for (const sim::Call& o : calls) now += o.start <= c.start && c.start < o.end;
    most = std::max(most, now);
  }
  return most;
}

TEST(ParallelQueries, OutputIdenticalToASequentialRun) {
  // Each variant is one way the simulated tool times its queries. Every variant runs in both -c
  // and -d mode and must give the same goldens.
  struct Variant {
    const char* what;
    int delay_ms;
    bool fail_when_concurrent;
  };
  // delay_ms sets how long each query takes. fail_when_concurrent makes a query that starts beside
  // another one fail.
  const Variant variants[] = {{"no query delay", 0, false},
                              {"queries of 300 ms, finishing in any order", 300, false},
                              {"a tool that refuses concurrent queries", 300, true}};
  for (const Variant& v : variants) {
    for (const char* mode : {"-c", "-d"}) {
      SCOPED_TRACE(std::string(v.what) + ", " + mode);
      // Each pass builds its own machine and applies the variant's query settings before the
      // server is made from it.
      sim::Machine m = identity_machine();
      m.query_delay_ms = v.delay_ms;
      m.query_fail_when_concurrent = v.fail_when_concurrent;
      sim::Server server(m);
      std::vector<std::string> args{mode};
      // -d needs the path its report is written to; seen_of reads that file back as r.xml.
      if (std::string(mode) == "-d") args.push_back("/tmp/r.xml");
      sim::Run r = server.run(args);
      EXPECT_EQ(0, r.status) << r.err;
      // One golden serves every variant, so delay, finishing order and retries must change nothing
      // a user sees.
      const Seen& golden = std::string(mode) == "-c" ? kCurrentGolden : kDiscoveryGolden;
      const Seen seen = seen_of(server, r);
      EXPECT_EQ(golden.out, seen.out);
      EXPECT_EQ(golden.err, seen.err);
      EXPECT_EQ(golden.log, seen.log);
      EXPECT_EQ(golden.notes, seen.notes);
      EXPECT_EQ(golden.report, seen.report);

      // One query per listed vendor function; a second one only for a retry of a query
      // that failed beside others, run alone (here the tool fails 05 and 07 anyway).
      std::map<std::string, std::vector<sim::Call>> per_addr;
      for (const sim::Call& c : r.calls) per_addr[addr_of(c)].push_back(c);
      const std::vector<std::string> vendor = {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0", "0000:06:00.0",
                                               "0000:07:00.0", "0000:08:00.0", "0000:0a:00.0"};
      for (const std::string& a : vendor) {
        // operator[] adds each vendor address even when it had no call. The size check below
        // therefore fails only for calls to some other address.
        const auto& calls = per_addr[a];
        // 05 and 07 fail even alone, so they may be queried a second time in every variant; under
        // the refusing tool, any address may.
        const bool may_retry = v.fail_when_concurrent || a == "0000:05:00.0" || a == "0000:07:00.0";
        // Requires exactly one query, or two where a retry is allowed; three never passes.
        EXPECT_TRUE(calls.size() == 1 || (may_retry && calls.size() == 2)) << a << ": " << calls.size();
        if (calls.size() != 2) continue;
        for (const sim::Call& o : r.calls) {
          // Skips the retry itself, matched by start time and arguments, and requires every other
          // call to be disjoint from it.
          if (o.start != calls[1].start || o.argv != calls[1].argv) {
            EXPECT_FALSE(o.overlaps(calls[1])) << a << " retried beside " << addr_of(o);
          }
        }
      }
      // Seven keys means no query went to the foreign functions, to 03:00.1 or 08:00.1, or to an
      // address-less call.
      EXPECT_EQ(vendor.size(), per_addr.size());
      // Without a delay, a query may finish before the next one starts, so overlap is only
      // required when each query takes 300 ms.
      if (v.delay_ms > 0) {
        EXPECT_GT(most_at_once(r.calls), 1u);  // they did run side by side
      }
    }
  }
}

TEST(ParallelQueries, FailedBesideOthersRetriedAloneOnce) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.query_delay_ms = 300;
  m.query_fail_when_concurrent = true;  // every query started beside another fails at once
  // Adds four functions, 0000:03:00.0 to 0000:06:00.0, with PSIDs VLX0000000003 to VLX0000000006
  // and matching MACs. The catalogue stays empty.
  for (int i = 3; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    m.functions.push_back(veltrix("0000:0" + n + ":00.0", "VLX000000000" + n, "02:5e:a7:00:0" + n + ":00"));
  }
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  // Each function printed its card line, so each got its values on some attempt.
  for (int i = 3; i <= 6; ++i)
    EXPECT_NE(std::string::npos, r.out.find("Veltrix card info for 0000:0" + std::to_string(i) + ":00.0 = FW_VERSION"))
        << r.out;
  std::smatch mt;  // every function got its values in the end: nothing noted
  // The console still names a notes file, but that file must not exist.
  ASSERT_TRUE(std::regex_search(r.out, mt, std::regex(R"(please check /tmp/(data[A-Za-z0-9]{6})\n)"))) << r.out;
  EXPECT_FALSE(std::ifstream(server.tmp_dir() + "/" + mt[1].str()));
  std::map<std::string, std::vector<sim::Call>> per_addr;
  for (const sim::Call& c : r.calls) per_addr[addr_of(c)].push_back(c);
  // One key per function, so no call went anywhere else.
  ASSERT_EQ(4u, per_addr.size());
  size_t retried = 0;
  for (const auto& [addr, calls] : per_addr) {
    SCOPED_TRACE(addr);
    ASSERT_LE(calls.size(), 2u);  // once more at most
    if (calls.size() == 1) continue;
    ++retried;
    // The retry starts only after the first attempt has ended.
    EXPECT_GE(calls[1].start, calls[0].end);
    for (const sim::Call& o : r.calls)  // the retry ran on its own
      if (o.start != calls[1].start || o.argv != calls[1].argv) {
        EXPECT_FALSE(o.overlaps(calls[1])) << addr_of(o);
      }
  }
  EXPECT_EQ(3u, retried);  // all but the one query that got the tool first
}

TEST(ParallelQueries, AtMostSixteenAtOnce) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  // 1500 ms per query keeps the first batch running while the remaining functions wait, so the cap
  // is actually reached.
  m.query_delay_ms = 1500;
  for (unsigned i = 0; i < 20; ++i) {
    char addr[16], mac[24], psid[16];
    // i runs from 0 to 19, giving addresses 0000:10:00.0 to 0000:23:00.0, MACs built the same way,
    // and PSIDs such as VLX0000000100 for i = 0. Each buffer holds its longest text plus the
    // terminating zero.
    snprintf(addr, sizeof addr, "0000:%02x:00.0", 0x10 + i);
    snprintf(mac, sizeof mac, "02:5e:a7:00:%02x:00", 0x10 + i);
    snprintf(psid, sizeof psid, "VLX%010u", 100 + i);
    m.functions.push_back(veltrix(addr, psid, mac));
  }
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  // No query fails here, so each of the 20 functions is queried exactly once.
  EXPECT_EQ(20u, r.calls.size());
  // Exactly 16: never above the cap, and not below it while four more queries were waiting.
  EXPECT_EQ(16u, most_at_once(r.calls));
}

TEST(QueryNotes, RemovedWhenNothingWasNotedKeptOtherwise) {
  for (bool failure : {false, true}) {
    SCOPED_TRACE(failure ? "a query fails" : "every query answers");
    sim::Machine m = identity_machine();
    // Only 03, which answers. The failing case adds 04, which the tool cannot open.
    m.functions = {veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00")};
    if (failure) {
      m.functions.push_back(veltrix("0000:04:00.0", "VLX0000000004", "02:5e:a7:00:04:00"));
      m.functions.back().flint_knows = false;
    }
    sim::Server server(m);
    sim::Run r = server.run({"-c"});
    std::smatch mt;
    // Both cases name a notes file on the console.
    ASSERT_TRUE(std::regex_search(r.out, mt, std::regex(R"(please check /tmp/(data[A-Za-z0-9]{6})\n)"))) << r.out;
    std::ifstream notes(server.tmp_dir() + "/" + mt[1].str());
    // The named file survives only when some query failed and was noted.
    EXPECT_EQ(failure, static_cast<bool>(notes));
  }
}

TEST(QueryLimits, OverLongLineIsNotFoundWithItsLengthNoted) {
  sim::Function f = veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00");
  // A PSID line of 200000 characters sits between valid FW Version and Base MAC lines.
  f.raw_query = "FW Version:            16.35.2000\nPSID:      " + std::string(200000, 'P') +
                "\nBase MAC:              02:5e:a7:00:03:00\n";
  sim::Machine m = identity_machine();
  m.functions = {f};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  // No card line is printed: a PSID that long is not used, so the function has no PSID.
  EXPECT_EQ(std::string::npos, r.out.find("Veltrix card info")) << r.out;
  const Seen seen = seen_of(server, r);
  // The note gives the real length, 200000, against the 29-character limit. It is followed by the
  // same not-found line a missing PSID gets.
  EXPECT_EQ("\n\nFWUPG_ERROR: PSID of 0000:03:00.0 interface has 200000 characters, more than 29; not used\n"
            "vxtflint,N\n\n\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:03:00.0 interface\n",
            seen.notes);
}

TEST(QueryLimits, ControlBytesOfQueryValuesAreEscapedOnTheConsole) {
  // The PSID holds an ESC byte, the text [2J and a carriage return.
  sim::Function f = veltrix("0000:03:00.0", "VLX\x1b[2J\r01", "02:5e:a7:00:03:00");
  sim::Machine m = identity_machine();
  m.functions = {f};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  // Each control byte is printed as \x and two lowercase hex digits (ESC as \x1b, CR as \x0d),
  // while printable bytes stay as they are. This holds in both the card line and the pciIdString
  // line.
  EXPECT_NE(std::string::npos,
            r.out.find("FW_VERSION 16.35.2000, BUS_INFO 0000:03:00.0, PSID VLX\\x1b[2J\\x0d01\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("pciIdString-------------->15B3-7A17-15B3-7A06-VLX\\x1b[2J\\x0d01\n"))
      << r.out;
  // No raw ESC or CR reaches the console.
  EXPECT_EQ(std::string::npos, r.out.find('\x1b'));
  EXPECT_EQ(std::string::npos, r.out.find('\r'));
}

TEST(QueryLimits, QueryReadsNothingFromTheRunsInput) {
  sim::Machine m = identity_machine();
  m.functions = {veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00")};
  sim::Server server(m);
  // A flash tool that reads a line before it answers.
  const std::string tool = server.pkg_dir() + "/nic_fw/vxtflint";
  // Truncates the packaged tool and writes a script in its place that reads one line and echoes it
  // in brackets after the version. The temporary stream closes at the end of the statement, before
  // chmod.
  std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\nread x\necho \"FW Version: 16.35.2000[$x]\"\n"
                                          "echo 'PSID: VLX0000000003'\necho 'Base MAC: 02:5e:a7:00:03:00'\n";
  // The script needs execute permission to run as the tool.
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  // The run gets a line on its stdin that the query must not consume.
  sim::Run r = server.run({"-c"}, "typed at the terminal\n");
  // Empty brackets show the tool's read got nothing, so the typed line never reached the query.
  EXPECT_NE(std::string::npos, r.out.find("FW_VERSION 16.35.2000[], BUS_INFO")) << r.out;
}

TEST(QueryLimits, BackgroundChildHoldingTheOutputDoesNotHoldTheRun) {
  sim::Machine m = identity_machine();
  m.functions = {veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00"),
                 veltrix("0000:04:00.0", "VLX0000000004", "02:5e:a7:00:04:00")};
  // lingering_child_ms leaves a background child alive for 30000 ms, the case the test name
  // describes.
  m.lingering_child_ms = 30000;
  sim::Server server(m);
  const double t0 = sim::seconds_now();
  // The third argument, 25, is the run's limit; the check below asks for much less.
  sim::Run r = server.run({"-c"}, "", 25);
  EXPECT_LT(sim::seconds_now() - t0, 15.0);  // each query's reading ends about a second after the tool
  EXPECT_EQ(0, r.status) << r.err;
  // The second function was still queried and printed, so the first query's lingering child did
  // not stall the rest.
  EXPECT_NE(std::string::npos, r.out.find("Veltrix card info for 0000:04:00.0")) << r.out;
}

TEST(QueryLimits, QueryStillRunningAfterSixtySecondsIsKilledAndNoted) {
  sim::Machine m = identity_machine();
  m.functions = {veltrix("0000:03:00.0", "VLX0000000003", "02:5e:a7:00:03:00")};
  // Each query would take 90 s, past the 60-second limit the messages name.
  m.query_delay_ms = 90000;
  sim::Server server(m);
  // A limit of 85 leaves room for the 60-second stop before the run itself is cut off.
  sim::Run r = server.run({"-c"}, "", 85);
  // The only query failed: the run could not look, and says so.
  EXPECT_EQ(2, r.status) << r.err;
  // stderr names the failed address and the reason.
  EXPECT_EQ("quillex: the firmware version and PSID of no Veltrix adapter could be read (0000:03:00.0 query failed: "
            "the flash tool did not answer within 60 seconds)\n",
            r.err);
  // One call only: a query stopped at the time limit is not retried.
  ASSERT_EQ(1u, r.calls.size());
  EXPECT_EQ(0, r.calls[0].end);  // killed, not ended
  const Seen seen = seen_of(server, r);
  // The notes begin with the timeout, followed by three get_firmware_info failures and the
  // not-found line, each normalised by constant.
  EXPECT_EQ("\n\nFWUPG_ERROR: the flash tool query of 0000:03:00.0 did not end within 60 seconds; it was stopped\n"
            "vxtflint,N\n\n"
            "\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\nvxtflint,N\n\n"
            "\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\nvxtflint,N\n\n"
            "\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\nvxtflint,N\n\n"
            "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:03:00.0 interface\n",
            seen.notes);
}

TEST(QueryLimits, InterruptDuringTheQueriesEndsTheRunAndLeavesNoQueryBehind) {
  sim::Machine m = identity_machine();
  // With 4000 ms per query, the SIGINT sent one second in arrives while queries are still running.
  m.query_delay_ms = 4000;
  sim::Server server(m);
  // A background job of a shell starts with SIGINT ignored: restore it, as a terminal has it.
  const std::string script = std::string("(exec perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' '") + QUILLEX_BIN +
                             "' -c > /tmp/out 2>&1) & p=$!\n"
                             "sleep 1; kill -INT $p; wait $p; echo $? > /tmp/rc\n"
                             "sleep 5\n";  // a query left behind would end meanwhile
  // Starts quillex -c in the background through perl, which resets SIGINT to default before exec.
  // One second later the script sends SIGINT and stores the exit status in /tmp/rc. It then waits
  // 5 s, so a 4-second query that escaped the interrupt would have time to end and be recorded.
  sim::Run r = server.run_command({"/bin/sh", "-c", script}, "", 60);
  ASSERT_EQ(0, r.status) << r.err;
  // 130 is the shell's 128 plus SIGINT's number 2, the status of a process ended by SIGINT.
  EXPECT_EQ("130\n", slurp(server.tmp_dir() + "/rc"));
  // All seven vendor queries of identity_machine were started within the first second, and none
  // was started twice.
  EXPECT_EQ(7u, r.calls.size());
  // End 0 marks a killed call; none ended normally, even during the 5 s wait.
  for (const sim::Call& c : r.calls) EXPECT_EQ(0, c.end) << addr_of(c) << " ended after the interrupt";
}

}  // namespace
