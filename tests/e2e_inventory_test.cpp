// The adapter inventory on the simulated server, seen through `quillex -c`: which
// functions are listed and queried, the vendor test, second functions, failed queries
// and the query notes file, and the catalogue's matching rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::foreign;

using namespace std::string_literals;

// Builds a vendor function that reports firmware 16.35.2000. With the default PSID it matches the
// one catalogue offer that machine() installs, which has that same version. A later function that
// repeats an earlier one's PSID and MAC counts as a second listing of the same adapter, so
// separate adapters need distinct MACs.
sim::Function veltrix(const std::string& addr, const std::string& psid = "VLX0000000001",
                      const std::string& mac = "02:5e:a7:00:00:01") {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.mac = mac;
  f.fw = "16.35.2000";
  return f;
}

// A catalogue offer of image version `rom` for a PSID and device id. The file name is built from
// both, so entry("VLX0000000001", "16.35.2000") names fw-VLX0000000001-16.35.2000.bin. Tests set
// any other ids themselves when a case needs them.
sim::CatalogueEntry entry(const std::string& psid, const std::string& rom, const std::string& devid = "7A17") {
  sim::CatalogueEntry e;
  e.name = "Meridian";
  e.devid = devid;
  e.psid = psid;
  e.rom = rom;
  e.fwFile = "fw-" + psid + "-" + rom + ".bin";
  return e;
}

// Secure Boot is reported disabled, and the catalogue holds one offer: 16.35.2000 for PSID
// VLX0000000001 on device 7A17. Tests change fields of the returned machine before building a
// sim::Server from it.
sim::Machine machine(std::vector<sim::Function> functions) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = std::move(functions);
  m.catalogue = {entry("VLX0000000001", "16.35.2000")};
  return m;
}

// The argument vector that sim::Run::flint_calls records for one query of `addr` by the bundled
// tool.
std::vector<std::string> query_call(const std::string& addr) { return {"./nic_fw/vxtflint", "-d", addr, "q"}; }

// The listed functions: the "[i] addr vendor" lines.
std::vector<std::string> listed(const std::string& out) {
  // Each line must match whole, so only lines that start with "[digits] " count as listing lines.
  // They are kept unchanged, in output order.
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (std::regex_match(line, std::regex(R"(\[\d+\] .*)"))) lines.push_back(line);
  return lines;
}

// The interfaces that got a -c table, in order.
std::vector<std::string> tabled(const std::string& out) {
  // The pattern fixes the exact spacing of the ROM row and captures its last tab-separated field,
  // the address. If that spacing changes, this returns nothing instead of failing loudly.
  std::vector<std::string> addrs;
  std::istringstream in(out);
  std::string line;
  std::smatch mt;
  while (std::getline(in, line))
    if (std::regex_match(line, mt, std::regex(R"(      ROM       \S+    ROM\t\t.*\t(\S+))"))) addrs.push_back(mt[1]);
  return addrs;
}

// The available versions of the -c tables, in printed order.
std::vector<std::string> offered(const std::string& out) {
  // Captures the field between a padded double tab and a double tab followed by 0000:, one per
  // version row, in printed order.
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string line;
  std::smatch mt;
  while (std::getline(in, line))
    if (std::regex_match(line, mt, std::regex(R"(.*\t\t *(\S+)\t\t0000:.*)"))) v.push_back(mt[1]);
  return v;
}

std::string notes_of(const sim::Server& server, const std::string& out) {
  // Looks for "/tmp/data" plus six letters or digits in the output, then reads that file from the
  // server's tmp directory, which the simulated server uses as its /tmp. The two bracketed markers
  // tell a missing mention apart from a missing file.
  std::smatch mt;
  if (!std::regex_search(out, mt, std::regex(R"(please check /tmp/(data[A-Za-z0-9]{6})\n)"))) return "<no notes file named>";
  std::ifstream in(server.tmp_dir() + "/" + mt[1].str());
  if (!in) return "<notes file missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(const std::string& hay, const std::string& needle) {
  // Restarting one past each hit also counts overlapping hits: count("aaa", "aa") is 2.
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(Inventory, OneEntryPerDeviceInAddressOrderOtherVendorsNamed) {
  // Declared out of order: bus 0a must follow bus 09; the .1 port is not listed.
  sim::Server server(machine({veltrix("0000:0a:00.1", "VLX0000000001", "02:5e:a7:00:0a:00"),
                              veltrix("0000:0a:00.0", "VLX0000000001", "02:5e:a7:00:0a:00"), foreign("0000:01:00.0"),
                              veltrix("0000:09:00.0", "VLX0000000001", "02:5e:a7:00:09:00")}));
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  // Both vendor functions on bus 0a share a MAC. Only the .0 function is listed, and the foreign
  // function on bus 01 comes first, under its vendor name.
  EXPECT_EQ((std::vector<std::string>{"[0] 0000:01:00.0 Intel Corporation", "[1] 0000:09:00.0 Veltrix Technologies",
                                      "[2] 0000:0a:00.0 Veltrix Technologies"}),
            listed(r.out));
  EXPECT_NE(std::string::npos, r.out.find("Interface 0000:01:00.0 is not Veltrix one.\n")) << r.out;
  EXPECT_EQ((std::vector<std::string>{"0000:09:00.0", "0000:0a:00.0"}), tabled(r.out));
  // One query per vendor function; functions of different devices may start in any order.
  auto calls = r.flint_calls;
  // Sorting removes the start order across devices. Only two calls are expected, so the .1
  // function is never queried.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ((std::vector<std::vector<std::string>>{query_call("0000:09:00.0"), query_call("0000:0a:00.0")}), calls);
}

TEST(Inventory, UnderSecureBootTheSystemsFlashToolAnswersTheQueries) {
  sim::Machine m = machine({veltrix("0000:03:00.0")});
  m.mokutil_line = "SecureBoot enabled";
  m.vxt_present = true;
  m.system_flint_present = true;
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> q{"/usr/bin/flint", "-d", "0000:03:00.0", "q"};
  std::vector<std::vector<std::string>> queries;
  // Only calls whose last argument is q are queries, so other flash-tool calls made under Secure
  // Boot are not checked here.
  for (const auto& c : r.flint_calls)
    if (c.back() == "q") queries.push_back(c);
  EXPECT_EQ((std::vector<std::vector<std::string>>{q}), queries);
  EXPECT_EQ(std::vector<std::string>{"0000:03:00.0"}, tabled(r.out));
}

TEST(Inventory, VendorFoundByNumericIdWhateverTheIdDatabaseSays) {
  struct Case {
    const char* what;
    std::optional<std::string> vendor_name;
    const char* listing;  // pattern of the one listed line
  };
  // In both cases the function is found by its numeric vendor id: it gets a table and is never
  // called foreign. With no database name, the first pattern only requires non-digits followed by
  // a final 15b3.
  const Case cases[] = {
      {"database lacks 0x15B3: libpci's numeric name", std::nullopt, R"(\[0\] 0000:03:00\.0 \D*15b3)"},
      {"database calls 0x15B3 another name", "Acme Networks", R"(\[0\] 0000:03:00\.0 Acme Networks)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m = machine({veltrix("0000:03:00.0")});
    m.vendor_name = c.vendor_name;
    sim::Server server(m);
    sim::Run r = server.run({"-c"});
    EXPECT_EQ(0, r.status) << r.err;
    const auto lines = listed(r.out);
    ASSERT_EQ(1u, lines.size()) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.listing))) << lines[0];
    EXPECT_EQ(std::vector<std::string>{"0000:03:00.0"}, tabled(r.out));
    EXPECT_EQ(std::string::npos, r.out.find("is not Veltrix one")) << r.out;
  }
}

TEST(Inventory, SecondListingOfAnAdapterIsSkippedOncePerMatchingEarlierFunction) {
  // 04 and 05 repeat 03's PSID and base MAC; 06 has the PSID but its own MAC.
  sim::Server server(machine({veltrix("0000:03:00.0"), veltrix("0000:04:00.0"), veltrix("0000:05:00.0"),
                              veltrix("0000:06:00.0", "VLX0000000001", "02:5e:a7:00:06:00")}));
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string skip4 =
      "Skipping interface 0000:04:00.0 as it is the second device of Veltrix adapter with PSID VLX0000000001.\n";
  const std::string skip5 =
      "Skipping interface 0000:05:00.0 as it is the second device of Veltrix adapter with PSID VLX0000000001.\n";
  // 05 repeats both 03 and 04, so its skip line is printed twice, once for each earlier match. 04
  // matches only 03. The next check fixes the order: 04's line, then 05's two.
  EXPECT_EQ(1u, count(r.out, skip4)) << r.out;
  EXPECT_EQ(2u, count(r.out, skip5)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(skip4 + skip5 + skip5)) << r.out;
  // 06 shares the PSID but has its own MAC, so it counts as a separate adapter and gets a table.
  EXPECT_EQ((std::vector<std::string>{"0000:03:00.0", "0000:06:00.0"}), tabled(r.out));
  EXPECT_EQ(4u, r.flint_calls.size());  // skipped functions are queried all the same
}

TEST(Inventory, FailedOrOversizedQueriesAreNotedAndNotListed) {
  sim::Function unknown = veltrix("0000:04:00.0");
  unknown.flint_knows = false;  // the tool cannot open it
  sim::Function long_psid = veltrix("0000:05:00.0", std::string(30, 'P'), "02:5e:a7:00:05:00");
  sim::Function longest_psid = veltrix("0000:06:00.0", std::string(29, 'Q'), "02:5e:a7:00:06:00");
  sim::Machine m = machine({veltrix("0000:03:00.0"), unknown, long_psid, longest_psid});
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  // A 29-character PSID is still used, while a 30-character one is rejected. 04, which the tool
  // cannot open, and 05 get no table.
  EXPECT_EQ((std::vector<std::string>{"0000:03:00.0", "0000:06:00.0"}), tabled(r.out));
  EXPECT_NE(std::string::npos,
            r.out.find("pciIdString-------------->15B3-7A17-15B3-7A06-" + std::string(29, 'Q') + "\n\n"));

  const std::string notes = notes_of(server, r.out);
  const std::regex failed(R"(\n\nFWUPG_ERROR: get_firmware_info filed RC = 1\nvxtflint,\d+\n\n)");
  // Three failed-query entries are expected, each framed by blank lines and followed by the tool
  // name and a number. 03, which queried cleanly, must not appear in the notes at all.
  EXPECT_EQ(3, std::distance(std::sregex_iterator(notes.begin(), notes.end(), failed), std::sregex_iterator()))
      << notes;
  EXPECT_TRUE(std::regex_search(notes, std::regex(R"(\n\nFWUPG_ERROR: PSID of 0000:05:00.0 interface has 30 )"
                                                  R"(characters, more than 29; not used\nvxtflint,\d+\n\n)")))
      << notes;
  EXPECT_EQ(1u, count(notes, "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:04:00.0 interface\n"));
  EXPECT_EQ(1u, count(notes, "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 0000:05:00.0 interface\n"));
  EXPECT_EQ(0u, count(notes, "0000:03:00.0"));
  EXPECT_EQ(std::string::npos, r.out.find("FWUPG_ERROR")) << r.out;  // notes stay in the file
}

TEST(Inventory, QueryOutputWithNulBytesAndNoFinalLineFeed) {
  sim::Function f = veltrix("0000:03:00.0");
  // The s suffix keeps the whole literal, embedded NULs included, where a plain literal would stop
  // at the first NUL. The output ends with the PSID line and no line feed, and all three values
  // must still be read.
  f.raw_query = "Image type: VXB2\n\0junk\nFW Version:   16.35.2000\nBase MAC:   02:5e:a7:00:00:01\0tail\n"
                "PSID:   VLX0000000001"s;
  sim::Server server(machine({f}));
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Veltrix card info for 0000:03:00.0 = FW_VERSION 16.35.2000, BUS_INFO 0000:03:00.0, PSID "
                       "VLX0000000001\n"))
      << r.out;
  EXPECT_EQ(std::vector<std::string>{"0000:03:00.0"}, tabled(r.out));
}

TEST(Inventory, NoNetworkFunctionsAtAll) {
  sim::Server server(machine({}));
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(0, r.status) << r.err;
  // The run still ends with status 0. Stdout must end exactly with the empty listing and the notes
  // file's name, the lookup failure goes to stderr, and nothing is queried.
  const size_t none = r.out.find("NO Interface Found\n");
  ASSERT_NE(std::string::npos, none) << r.out;
  EXPECT_TRUE(std::regex_search(r.out.substr(none),
                                std::regex("^NO Interface Found\nList of Network Adapters detected on the "
                                           "Server.................\n\nIf PSID or FW_Version is not found for some "
                                           "interfaces, please check /tmp/data[A-Za-z0-9]{6}\n\n$")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n\nFWUPG_ERROR: get_interface_list filed RC = 1\nvxtflint,\d+\n\n)")))
      << r.err;
  EXPECT_TRUE(r.flint_calls.empty());
}

TEST(Inventory, AtMostOneHundredFunctionsAreListed) {
  std::vector<sim::Function> nics;
  for (int bus = 1; bus <= 101; ++bus) {
    char addr[16];
    // %02x prints the bus in hex. Bus 100 becomes 0000:64:00.0, the last listed as [99], and bus
    // 101 becomes 0000:65:00.0, the first address the error names.
    snprintf(addr, sizeof addr, "0000:%02x:00.0", bus);
    nics.push_back(foreign(addr));
  }
  sim::Server server(machine(nics));
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(0, r.status) << r.err;
  const auto lines = listed(r.out);
  ASSERT_EQ(100u, lines.size());
  EXPECT_EQ("[99] 0000:64:00.0 Intel Corporation", lines.back());
  // Exactly 100 not-Veltrix lines means the function past the limit is not reported either, yet
  // the status stays 0.
  EXPECT_EQ(100u, count(r.out, "is not Veltrix one.\n"));
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(ERROR: more than 100 network PCI functions; 0000:65:00\.0 and those after it are not )"
                        R"(listed, common_utilities,\d+\n)")))
      << r.err;
}

TEST(Inventory, UnreadableSysfsIdentifiersEndTheRun) {
  sim::Server server(machine({veltrix("0000:03:00.0")}));
  // The simulated server's /sys/bus/pci lives under <root>/pcibus.
  const std::string file = server.root() + "/pcibus/devices/0000:03:00.0/subsystem_device";
  // Removing one identifier file makes its read fail with errno 2. The error must name the /sys
  // path that this tree stands in for.
  ASSERT_EQ(0, std::remove(file.c_str())) << file;
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(ERROR: could not open /sys/bus/pci/devices/0000:03:00\.0/subsystem_device \(errno=2\), )"
                        R"(common_utilities,\d+\n\n\nFWUPG_ERROR: RC = 1\nvxtflint,\d+\n\n$)")))
      << r.err;
  // The query result is printed before the run ends on the sysfs error, and no DEVICE INFO section
  // follows.
  EXPECT_NE(std::string::npos, r.out.find("Veltrix card info for 0000:03:00.0")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("DEVICE INFO")) << r.out;
}

TEST(Inventory, CatalogueMatchingRules) {
  sim::Machine m = machine({veltrix("0000:03:00.0")});
  m.functions[0].device = 0x7a1b;
  m.functions[0].subdevice = 0x7a07;
  sim::CatalogueEntry other_subsystem = entry("VLX0000000001", "16.30.1000", "7A1B");
  other_subsystem.name = "first fitting";
  other_subsystem.subvenid = "1590";
  other_subsystem.subdevid = "7AF3";
  sim::CatalogueEntry lower_devid = entry("VLX0000000001", "99.0.0", "7a1b");
  sim::CatalogueEntry lower_venid = entry("VLX0000000001", "99.0.1", "7A1B");
  lower_venid.venid = "15b3";
  sim::CatalogueEntry other_psid = entry("VLX0000000002", "98.0.0", "7A1B");
  sim::CatalogueEntry other_device = entry("VLX0000000001", "97.0.0", "7A19");
  // The function has device 7a1b and subdevice 7a07. Only three offers are expected: the entry
  // with other subsystem ids still fits, while a lowercase devid or venid, another PSID and
  // another device do not. The offers are written 16.30, 16.35, 16.28 but printed in ascending
  // order, and the header uses the first fitting entry's name.
  m.catalogue = {other_subsystem, lower_devid, entry("VLX0000000001", "16.35.2000", "7A1B"), lower_venid,
                 other_psid,      other_device, entry("VLX0000000001", "16.28.1000", "7A1B")};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"16.28.1000", "16.30.1000", "16.35.2000"}), offered(r.out)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("15B3-7A1B-15B3-7A07 \tfirst fitting \n\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.log.find("no matching firmware")) << r.log;
}

TEST(Inventory, MissingCatalogueEndsTheRun) {
  sim::Machine m = machine({veltrix("0000:03:00.0")});
  m.catalogue_present = false;
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  // The run ends with status 1 after the query: the pciIdString line is printed and the open error
  // is logged, but no PCI-ID table appears.
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(std::regex_search(r.log, std::regex(R"(\[ERROR\]     \[[^\]]+\] Unable to open nic_fw/NICFWData.xml\n)")))
      << r.log;
  EXPECT_NE(std::string::npos, r.out.find("pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000001\n\n"));
  EXPECT_EQ(std::string::npos, r.out.find("PCI-ID")) << r.out;
}

TEST(Inventory, MalformedCatalogueKeepsWhatWasReadBeforeTheError) {
  sim::Machine m = machine({veltrix("0000:03:00.0")});
  // The third element breaks off inside its rom attribute. Both complete entries are still
  // offered, in ascending order though written 16.20 first, and the status is 0.
  m.catalogue_xml =
      "<?xml version=\"1.0\"?>\n<NICFWData>\n"
      "<Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000001\" "
      "subdevid=\"7A06\" rom=\"16.20.1000\" fwFile=\"a.bin\"/>\n"
      "<Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000001\" "
      "subdevid=\"7A06\" rom=\"16.10.1000\" fwFile=\"b.bin\"/>\n"
      "<Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000001\" "
      "subdevid=\"7A06\" rom=\"16.40";
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"16.10.1000", "16.20.1000"}), offered(r.out)) << r.out;
}

}  // namespace
