// `quillex -c` on the simulated server: the exact firmware table.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim.h"

namespace {

// Builds a PCI function with only its address, PSID, installed firmware and MAC set. Every other
// field keeps sim::Function's defaults, so a test that needs a different device sets those fields
// on the result afterwards.
sim::Function veltrix(const std::string& addr, const std::string& psid, const std::string& fw, const std::string& mac) {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.fw = fw;
  f.mac = mac;
  return f;
}

// Builds a catalogue entry whose image name comes from its device id and ROM version, so no two
// offers share a file. For example, entry(..., "7A17", ..., "16.35.2000") gets fwFile
// "fw-7A17-16.35.2000.bin".
sim::CatalogueEntry entry(const std::string& name, const std::string& devid, const std::string& psid,
                          const std::string& rom) {
  sim::CatalogueEntry e;
  e.name = name;
  e.devid = devid;
  e.psid = psid;
  e.rom = rom;
  e.fwFile = "fw-" + devid + "-" + rom + ".bin";
  return e;
}

// Each test in this file starts from this machine. It sets only the mokutil answer, and each test
// adds its own functions and catalogue.
sim::Machine base_machine() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  return m;
}

// The console from the inventory's first line on, the notes file named /tmp/dataXXXXXX.
std::string from_list(const std::string& out) {
  // Drops everything printed before the adapter list, so the comparisons do not depend on it. If
  // the list is missing, the whole output is returned behind a marker, so the failing EXPECT_EQ
  // shows what was printed instead.
  const size_t at = out.find("List of Network Adapters");
  if (at == std::string::npos) return "<no adapter list>\n" + out;
  // The notes file's six-character suffix changes from run to run. Masking it lets any /tmp/data
  // name compare equal to the one in kNotesLine.
  return std::regex_replace(out.substr(at), std::regex("/tmp/data[A-Za-z0-9]{6}"), "/tmp/dataXXXXXX");
}

const char kListHead[] = "List of Network Adapters detected on the Server.................\n";
const char kNotesLine[] =
    "\nIf PSID or FW_Version is not found for some interfaces, please check /tmp/dataXXXXXX\n\n";
// Printed before each adapter's firmware table. In the expected texts it follows that adapter's
// PCI-ID/NIC block and comes before its ROM rows.
const char kTableHead[] =
    "     (Installed)           (Available)\n"
    "     Image      Version      Image        Version     \t\tInterface\n"
    "------------------------------------------------------------------------\n";

TEST(CurrentTable, OffersAscendingByVersionNumbers) {
  sim::Machine m = base_machine();
  // Both functions of one card share a PSID and a MAC. The expected inventory still lists only the
  // .0 function, and every table row names 0000:03:00.0.
  m.functions = {veltrix("0000:03:00.0", "VLX0000000001", "16.35.2000", "02:5e:a7:00:00:01"),
                 veltrix("0000:03:00.1", "VLX0000000001", "16.35.2000", "02:5e:a7:00:00:01")};
  // Versions must come out ordered field by field as numbers: 2.42.5000 < 16.9.1000 < 16.35.2000.
  // Plain string order would put 16.35.2000 before 16.9.1000 and 2.42.5000 last. The installed
  // 16.35.2000 still appears as an offer.
  m.catalogue = {entry("Meridian dual-port", "7A17", "VLX0000000001", "16.35.2000"),
                 entry("Meridian dual-port (old)", "7A17", "VLX0000000001", "2.42.5000"),
                 entry("Meridian dual-port", "7A17", "VLX0000000001", "16.9.1000")};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(0, r.status) << r.err;
  // The installed image appears only on the first row; later rows are blank-padded beneath it.
  // Each available version is right-aligned to ten characters, so "2.42.5000" prints as "
  // 2.42.5000".
  const std::string expected = std::string(kListHead) +
                               "[0] 0000:03:00.0 Veltrix Technologies\n" + kNotesLine +
                               "\nVeltrix card info for 0000:03:00.0 = FW_VERSION 16.35.2000, BUS_INFO 0000:03:00.0, "
                               "PSID VLX0000000001\n"
                               "0000:03:00.0\n"
                               "DEVICE INFO---------->15b3 7a17 15b3 7a06\n"
                               "pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000001\n\n"
                               " PCI-ID              \t\tNIC\n"
                               "15B3-7A17-15B3-7A06 \tMeridian dual-port \n\n" +
                               kTableHead +
                               "      ROM       16.35.2000    ROM\t\t 2.42.5000\t\t0000:03:00.0\n"
                               "                               \t\t 16.9.1000\t\t0000:03:00.0\n"
                               "                               \t\t16.35.2000\t\t0000:03:00.0\n"
                               "\n";
  EXPECT_EQ(expected, from_list(r.out));
  // A table run in which the adapter has offers writes nothing to standard error.
  EXPECT_EQ("", r.err);
}

TEST(CurrentTable, AdapterWithoutOfferShowsNothingAndOthersAreListedInTurn) {
  sim::Machine m = base_machine();
  // The second card gets its own PSID, device and subdevice. Those ids appear in its DEVICE INFO
  // and pciIdString lines, and its device matches the Corvane entries' device id 7A15.
  sim::Function other = veltrix("0000:05:00.0", "VLX0000000002", "14.31.1014", "02:5e:a7:00:05:00");
  other.device = 0x7a15;
  other.subdevice = 0x7a03;
  m.functions = {veltrix("0000:03:00.0", "VLX0000000001", "16.33.1048", "02:5e:a7:00:03:00"), other};
  // No entry has the first card's device 7A17, so that card gets an empty NIC name and a single
  // row reading Nothing, and the run still exits 0. The second card's offers come out as 12.4.6 <
  // 14.1.10 < 16.0.2, on both sides of the installed 14.31.1014.
  m.catalogue = {entry("Corvane", "7A15", "VLX0000000002", "16.0.2"), entry("Corvane", "7A15", "VLX0000000002", "12.4.6"),
                 entry("Corvane", "7A15", "VLX0000000002", "14.1.10")};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(0, r.status) << r.err;
  // Card info blocks come first, for all adapters in inventory order; then each adapter's PCI-ID
  // block and table follow in turn.
  const std::string expected = std::string(kListHead) +
                               "[0] 0000:03:00.0 Veltrix Technologies\n"
                               "[1] 0000:05:00.0 Veltrix Technologies\n" +
                               kNotesLine +
                               "\nVeltrix card info for 0000:03:00.0 = FW_VERSION 16.33.1048, BUS_INFO 0000:03:00.0, "
                               "PSID VLX0000000001\n"
                               "0000:03:00.0\n"
                               "DEVICE INFO---------->15b3 7a17 15b3 7a06\n"
                               "pciIdString-------------->15B3-7A17-15B3-7A06-VLX0000000001\n\n"
                               "\nVeltrix card info for 0000:05:00.0 = FW_VERSION 14.31.1014, BUS_INFO 0000:05:00.0, "
                               "PSID VLX0000000002\n"
                               "0000:05:00.0\n"
                               "DEVICE INFO---------->15b3 7a15 15b3 7a03\n"
                               "pciIdString-------------->15B3-7A15-15B3-7A03-VLX0000000002\n\n"
                               " PCI-ID              \t\tNIC\n"
                               "15B3-7A17-15B3-7A06 \t \n\n" +
                               kTableHead +
                               "      ROM       16.33.1048    ROM\t\tNothing\t\t\t0000:03:00.0\n"
                               "\n"
                               " PCI-ID              \t\tNIC\n"
                               "15B3-7A15-15B3-7A03 \tCorvane \n\n" +
                               kTableHead +
                               "      ROM       14.31.1014    ROM\t\t    12.4.6\t\t0000:05:00.0\n"
                               "                               \t\t   14.1.10\t\t0000:05:00.0\n"
                               "                               \t\t    16.0.2\t\t0000:05:00.0\n"
                               "\n";
  EXPECT_EQ(expected, from_list(r.out));
  // The card without an offer is reported in the event log, alongside the console's Nothing row.
  EXPECT_NE(std::string::npos, r.log.find("For 0000:03:00.0 no matching firmware file in XML\n")) << r.log;
  EXPECT_NE(std::string::npos, r.log.find("[ERROR]     [")) << r.log;
}

TEST(CurrentTable, NoInventoriedAdapterPrintsOnlyTheBuildersLines) {
  sim::Machine m = base_machine();
  sim::Function nic;
  nic.addr = "0000:01:00.0";
  // An Intel function unknown to the flash tool is listed in the inventory, but it gets only the
  // "is not Veltrix one" line and no table.
  nic.vendor = 0x8086;
  nic.device = 0x1521;
  nic.subvendor = 0x8086;
  nic.flint_knows = false;
  m.functions = {nic};
  sim::Server server(m);
  sim::Run r = server.run({"-c"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string(kListHead) + "[0] 0000:01:00.0 Intel Corporation\n" + kNotesLine +
                "Interface 0000:01:00.0 is not Veltrix one.\n",
            from_list(r.out));
  // Since no function is a Veltrix one, the flash tool is never queried.
  EXPECT_TRUE(r.flint_calls.empty());
}

}  // namespace
