// -d and -u through the real binary on the simulated server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "output.h"
#include "process.h"
#include "sim.h"
#include "text.h"

namespace {

// The exit status of a shell command line (255: the shell could not be run).
int shell_exit(const std::string& text) { return shell_status_of(spawn(shell_command(text))).value_or(255); }

using Args = std::vector<std::string>;

// The texts of the log entries with `tag` ("[ERROR]    " etc.) in `log`, first lines
// only, each without the tag and time.
std::vector<std::string> log_texts(const std::string& log, const std::string& tag) {
  // Splits `log` at line feeds. Continuation lines of a multi-line entry do not begin with the
  // tag, so they are dropped.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(pos, end - pos);
    if (line.compare(0, tag.size(), tag) == 0) {
      // The first "] " after the tag closes the time bracket. For "[ERROR]     [T] foo" the kept
      // text is "foo". A tagged line without a time bracket is kept whole.
      size_t t = line.find("] ", tag.size());
      out.push_back(t == std::string::npos ? line : line.substr(t + 2));
    }
    // Without a final line feed, `end` is log.size(), so `pos` passes the size and the loop ends.
    pos = end + 1;
  }
  return out;
}

// What this run added to the log.
std::string new_log(const sim::Run& r, const std::string& before) {
  // If the log no longer begins with `before`, the whole log is returned, so a rewritten log is
  // still checked in full.
  return r.log.compare(0, before.size(), before) == 0 ? r.log.substr(before.size()) : r.log;
}

// The exact argv of one flash: quiet, no prompt, the PCI address, and the image under ./nic_fw/.
// Each test compares r.burns() against a list of these, in order.
std::vector<std::string> burn(const std::string& addr, const std::string& image) {
  return {"vxtflint", "-s", "-y", "-d", addr, "-i", "./nic_fw/" + image, "b"};
}

// Only the address, PSID, firmware and interface names are set; every other field keeps
// sim::Function's defaults unless the caller changes it.
sim::Function adapter(const std::string& addr, const std::string& psid, const std::string& fw,
                      std::vector<std::string> ifnames) {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.fw = fw;
  f.ifnames = std::move(ifnames);
  return f;
}

// Every entry has device ID 7A17, the devid that device_xml writes for each report device.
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

// Four adapters, one per action, and another vendor's NIC.
sim::Machine four_actions() {
  // Each adapter gets exactly one report action. 03 runs 16.35.1000 with an offer of 16.35.2000
  // (upgrade). 04 already runs its offer (rewrite). 05 runs 20.1.0 against an offer of 20.0.5
  // (downgrade). 0a has no catalogue PSID (Nothing). 0b's vendor 0x8086 keeps it out of the
  // report.
  sim::Machine m;
  m.functions.push_back(adapter("0000:03:00.0", "VLX0000000001", "16.35.1000", {"eth2", "eth3"}));
  sim::Function ib = adapter("0000:04:00.0", "VLX0000000002", "16.35.2000", {});
  // With no interface names, this function's report device_id falls back to its PCI address, and
  // the run logs the fallback error.
  ib.pci_class = 0x020700;
  ib.mac = "02:5e:a7:00:00:02";
  m.functions.push_back(ib);
  m.functions.push_back(adapter("0000:05:00.0", "VLX0000000003", "20.1.0", {"eth5"}));
  m.functions.back().mac = "02:5e:a7:00:00:03";
  m.functions.push_back(adapter("0000:0a:00.0", "VLX0000000009", "16.35.2000", {"eth9"}));
  m.functions.back().mac = "02:5e:a7:00:00:09";
  sim::Function other = adapter("0000:0b:00.0", "", "", {"eth10"});
  other.vendor = 0x8086;
  other.device = 0x1572;
  m.functions.push_back(other);
  // Numerically 16.35.2000 is the highest offer for the first adapter; digit by digit
  // 16.9.100 would sort last.
  m.catalogue = {entry("Adapter One", "VLX0000000001", "16.9.100", "one_old.bin"),
                 entry("Adapter One", "VLX0000000001", "16.35.2000", "one_new.bin"),
                 entry("Adapter Two", "VLX0000000002", "16.35.2000", "two.bin"),
                 entry("Adapter Three", "VLX0000000003", "20.0.5", "three.bin")};
  return m;
}

std::string device_xml(const std::string& id, const std::string& psid, const std::string& bus,
                       const std::string& dev, const std::string& fn, const std::string& name,
                       const std::string& mac, const std::string& version, const std::string& active,
                       const std::string& action) {
  // `bus` carries domain and bus ("0000:03"), and device and function come separately. The report
  // is meant to join them into 0000:03:00.0, which is why each field is attacked on its own
  // further down.
  return "        <device>\n"
         "            <device_id value=\"" + id + "\"/>\n"
         "            <venid value=\"15B3\"/>\n"
         "            <devid value=\"7A17\"/>\n"
         "            <subvenid value=\"15B3\"/>\n"
         "            <subdevid value=\"7A06\"/>\n"
         "            <macaddress value=\"" + mac + "\"/>\n"
         "            <product_id value=\"" + name + "\"/>\n"
         "            <busnumber value=\"" + bus + "\"/>\n"
         "            <devicenumber value=\"" + dev + "\"/>\n"
         "            <funcnumber value=\"" + fn + "\"/>\n"
         "            <slotnumber value=\"\"/>\n"
         "            <nictype value=\"VELTRIX\"/>\n"
         "            <fw_item>\n"
         "                <type value=\"ROM\"/>\n"
         "                <firmware_id value=\"" + psid + "\"/>\n"
         "                <version value=\"" + version + "\"/>\n"
         "                <active_version value=\"" + active + "\"/>\n"
         "                <action value=\"" + action + "\"/>\n"
         "                <duration value=\"210\"/>\n"
         "                <message value=\"\"/>\n"
         "                <shared value=\"no\"/>\n"
         "            </fw_item>\n"
         "        </device>\n";
}

std::string report_xml(const std::string& devices) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ostrel_rom_discovery version=\"2.0.0.0\">\n"
                     "    <type value=\"VELTRIX_NIC\"/>\n"
                     "    <alt_name value=\"") +
         kToolTitle +
         "\"/>\n"
         "    <version value=\"1.0.0\"/>\n"
         "    <takes_effect value=\"reboot\"/>\n"
         "    <devices>\n" +
         devices +
         "    </devices>\n"
         "</ostrel_rom_discovery>\n";
}

// A report device for the adapter at 0000:03:00.0 with `action`, written by hand.
std::string hand_device(const std::string& bus, const std::string& dev, const std::string& fn,
                        const std::string& psid, const std::string& action) {
  // Always the first adapter's interface name, MAC and versions. Only the PCI fields, PSID and
  // action vary, and these are what the update mode acts on.
  return device_xml("eth2", psid, bus, dev, fn, "Adapter", "02:5e:a7:00:00:01", "16.35.2000", "16.35.1000",
                    action);
}

// The -d report is compared byte for byte, then checked as well-formed XML with xmllint. Discovery
// must not flash anything.
TEST(E2eDiscoveryReport, WholeReportOfAKnownMachine) {
  sim::Server s(four_actions());
  sim::Run r = s.run({"-d"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  // The MAC is the query's "Base MAC" value with its blanks removed, as the inventory
  // keeps it (the stand-in prints the address count after it).
  const std::string expected = report_xml(
      device_xml("eth2", "VLX0000000001", "0000:03", "00", "0", "Adapter One", "02:5e:a7:00:00:01", "16.35.2000",
                 "16.35.1000", "upgrade") +
      device_xml("0000:04:00.0", "VLX0000000002", "0000:04", "00", "0", "Adapter Two", "02:5e:a7:00:00:02",
                 "16.35.2000", "16.35.2000", "rewrite") +
      device_xml("eth5", "VLX0000000003", "0000:05", "00", "0", "Adapter Three", "02:5e:a7:00:00:03", "20.0.5",
                 "20.1.0", "downgrade") +
      device_xml("eth9", "VLX0000000009", "0000:0a", "00", "0", "", "02:5e:a7:00:00:09", "", "16.35.2000",
                 "Nothing"));
  const std::string report = s.read_pkg_file("nicdiscovery.xml");
  EXPECT_EQ(expected, report);
  // xmllint exits 0 only if the file parses as XML.
  EXPECT_EQ(0, shell_exit("xmllint --noout '" + s.pkg_dir() + "/nicdiscovery.xml'"));
  // Only the InfiniBand function has no interface: one fallback line.
  EXPECT_EQ(std::vector<std::string>({"For 0000:0a:00.0 no matching firmware file in XML",
                                      "deviceId:Writing Interface Name"}),
            log_texts(r.log, "[ERROR]    "));
  EXPECT_TRUE(r.burns().empty());
}

// A path argument replaces nicdiscovery.xml as the target, and "/d" is accepted as -d. Rewriting
// must go through a temporary file that does not stay behind.
TEST(E2eDiscoveryReport, DefaultPathAndPathArgument) {
  sim::Server s(four_actions());
  sim::Run r = s.run({"-d", "out.xml"});
  EXPECT_EQ(0, r.status);
  // The default report was never written, so reading it gives "".
  EXPECT_EQ("", s.read_pkg_file("nicdiscovery.xml"));
  const std::string out = s.read_pkg_file("out.xml");
  EXPECT_NE(std::string::npos, out.find("<ostrel_rom_discovery version=\"2.0.0.0\">")) << out;
  r = s.run({"/d"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(out, s.read_pkg_file("nicdiscovery.xml"));
  // A second run replaces the report and leaves no temporary file behind.
  r = s.run({"-d", "out.xml"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(out, s.read_pkg_file("out.xml"));
  // grep -q fails when no entry, dotfiles included through ls -A, begins with ".quillex-report-".
  // The shell therefore exits non-zero only when nothing is left over.
  EXPECT_NE(0, shell_exit("ls -A '" + s.pkg_dir() + "' | grep -q '^\\.quillex-report-'"));
}

// With no adapter of this vendor the run fails with 2 and writes no report. An older report keeps
// its contents, and no new file appears at a given path.
TEST(E2eDiscoveryReport, NoReportWhenNothingToReportOrUnwritable) {
  sim::Machine none = four_actions();
  none.functions = {none.functions.back()};  // only the other vendor's NIC
  sim::Server s(none);
  s.write_pkg_file("nicdiscovery.xml", "earlier\n");
  sim::Run r = s.run({"-d"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("earlier\n", s.read_pkg_file("nicdiscovery.xml"));
  r = s.run({"-d", "fresh.xml"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", s.read_pkg_file("fresh.xml"));

  sim::Server w(four_actions());
  // The log text before the run, so that new_log() keeps only this run's entries.
  std::string before = w.read_pkg_file("vxtflint.log");
  r = w.run({"-d", "no/such/dir/report.xml"});
  EXPECT_EQ(2, r.status);
  // The discovery errors come first; the write failure is the last entry.
  EXPECT_EQ(std::vector<std::string>({"For 0000:0a:00.0 no matching firmware file in XML",
                                      "deviceId:Writing Interface Name",
                                      "xml_discovery_report: Failed to write no/such/dir/report.xml"}),
            log_texts(new_log(r, before), "[ERROR]    "));
  // A directory in the report's place stays as it was.
  w.write_pkg_file("rdir/keep", "kept\n");
  // A directory as the report path fails the run and leaves the files inside it untouched.
  r = w.run({"-d", "rdir"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("kept\n", w.read_pkg_file("rdir/keep"));
}

// Burns follow report order. Each flashed action uses the catalogue's highest numeric offer
// (one_new.bin, not one_old.bin). The later -c run must then show the new versions.
TEST(E2eUpdateFromReport, DiscoverThenUpdateFlashesWhatTheActionsAsk) {
  sim::Server s(four_actions());
  ASSERT_EQ(0, s.run({"-d"}).status);
  sim::Run r = s.run({"-u", "nicdiscovery.xml"});
  EXPECT_EQ(0, r.status) << r.out << r.err << r.log;
  // upgrade, rewrite and downgrade are flashed with the catalogue's highest offer; the
  // adapter without a catalogue entry is not.
  EXPECT_EQ((std::vector<std::vector<std::string>>{burn("0000:03:00.0", "one_new.bin"),
                                                    burn("0000:04:00.0", "two.bin"),
                                                    burn("0000:05:00.0", "three.bin")}),
            r.burns());
  EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
  EXPECT_EQ("20.0.5", s.fw_version("0000:05:00.0"));
  r = s.run({"-c"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("      ROM       16.35.2000    ROM")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("      ROM       20.0.5    ROM")) << r.out;
}

TEST(E2eUpdateFromReport, ManyDevicesAreHandledInFullUpToTheInventoryBound) {
  sim::Machine m;
  std::vector<std::vector<std::string>> expected;
  std::string devices;
  // 60 adapters on buses 0x10 to 0x4b (strformat gives "10" to "4b"), each offered one.bin. All of
  // them must be flashed, in bus order.
  for (int i = 0; i < 60; ++i) {
    std::string bus = strformat("%02x", 0x10 + i);
    m.functions.push_back(adapter("0000:" + bus + ":00.0", "VLX0000000001", "16.35.1000", {"eth" + bus}));
    m.functions.back().mac = "02:5e:a7:00:00:" + bus;
    expected.push_back(burn("0000:" + bus + ":00.0", "one.bin"));
  }
  m.catalogue = {entry("Adapter One", "VLX0000000001", "16.35.2000", "one.bin")};
  sim::Server s(m);
  ASSERT_EQ(0, s.run({"-d"}).status);
  sim::Run r = s.run({"-u", "nicdiscovery.xml"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, r.burns());

  // One device more than an inventory can list: refused before anything is flashed.
  std::string many;
  // i runs from 0 to 100, so 101 copies of the same device. The whole report is rejected as
  // unparsable, and even the flash tool's queries do not run, since flint_calls stays empty.
  for (int i = 0; i <= 100; ++i) many += hand_device("0000:10", "00", "0", "VLX0000000001", "upgrade");
  s.write_pkg_file("many.xml", report_xml(many));
  std::string before = s.read_pkg_file("vxtflint.log");
  r = s.run({"-u", "many.xml"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.flint_calls.empty());
  EXPECT_EQ(std::vector<std::string>{"read_discovery_report: Failed to parse many.xml"},
            log_texts(new_log(r, before), "[ERROR]    "));
}

// One server serves all cases, so a flash in one case changes that adapter's firmware for the
// next. Each case reads only its own log entries.
TEST(E2eUpdateFromReport, ActionsCatalogueMatchesAndEmptyReports) {
  sim::Server s(four_actions());
  const struct {
    std::string devices;
    int status;
    std::vector<std::vector<std::string>> burns;
    std::vector<std::string> errors;
  } cases[] = {
      // "upgrade-now" marks, "Upgrade" does not.
      {hand_device("0000:03", "00", "0", "VLX0000000001", "upgrade-now") +
           hand_device("0000:05", "00", "0", "VLX0000000003", "Upgrade"),
       0, {burn("0000:03:00.0", "one_new.bin")}, {}},
      // "Nothing" with a catalogue match is no failure...
      {hand_device("0000:03", "00", "0", "VLX0000000001", "Nothing"), 0, {}, {}},
      // ...without one it is.
      {hand_device("0000:0a", "00", "0", "VLX0000000009", "Nothing"), 2, {},
       {"read_discovery_report: Error at read_NIC_FW_xml_file"}},
      {hand_device("0000:0a", "00", "0", "VLX0000000009", "upgrade") +
           hand_device("0000:05", "00", "0", "VLX0000000003", "downgrade"),
       0, {burn("0000:05:00.0", "three.bin")}, {}},
      {"", 2, {}, {"read_discovery_report: Error at read_NIC_FW_xml_file"}},
  };
  // Each case overwrites in.xml and runs the update from it.
  for (const auto& c : cases) {
    s.write_pkg_file("in.xml", report_xml(c.devices));
    std::string before = s.read_pkg_file("vxtflint.log");
    sim::Run r = s.run({"-u", "in.xml"});
    EXPECT_EQ(c.status, r.status) << c.devices;
    EXPECT_EQ(c.burns, r.burns()) << c.devices;
    EXPECT_EQ(c.errors, log_texts(new_log(r, before), "[ERROR]    ")) << c.devices;
  }
}

TEST(E2eUpdateFromReport, MissingBrokenAndHostileReportsFlashNothing) {
  sim::Server s(four_actions());
  // The first 900 bytes of a report stop inside the XML, which must fail to parse.
  s.write_pkg_file("trunc.xml", report_xml(hand_device("0000:03", "00", "0", "VLX0000000001", "upgrade")).substr(0, 900));
  // substr(39) drops the report's 39-byte XML declaration with its line feed, so the DOCTYPE
  // declaration can go first. The entity would expand to "upgrade", yet the report must still be
  // refused as unparsable.
  s.write_pkg_file("dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"upgrade\">]>\n" +
                                  report_xml(hand_device("0000:03", "00", "0", "VLX0000000001", "&e;")).substr(39));
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {"missing.xml", "read_discovery_report: Failed to open missing.xml"},
      {"trunc.xml", "read_discovery_report: Failed to parse trunc.xml"},
      {"dtd.xml", "read_discovery_report: Failed to parse dtd.xml"},
  };
  // Every report here fails with status 2, flashes nothing and logs exactly one error.
  for (const auto& c : cases) {
    std::string before = s.read_pkg_file("vxtflint.log");
    sim::Run r = s.run({"-u", c.file});
    EXPECT_EQ(2, r.status) << c.file;
    EXPECT_TRUE(r.burns().empty()) << c.file;
    EXPECT_EQ(std::vector<std::string>{c.error}, log_texts(new_log(r, before), "[ERROR]    ")) << c.file;
  }
}

TEST(E2eUpdateFromReport, HostileBusFieldsReachNeitherShellNorFlashTool) {
  sim::Machine m = four_actions();
  // Naming the image with the "Pellam_" prefix sends the adapter through the image-lookup program.
  // Erasing one_new.bin leaves this entry as its only offer.
  m.catalogue[0].fwFile = "Pellam_one.bin";  // would ask the image-lookup program
  m.catalogue.erase(m.catalogue.begin() + 1);
  sim::Server s(m);
  const struct {
    std::string bus, dev, fn;
  } cases[] = {
      {"0000:03;touch x", "00", "0"},
      {"0000:03", "00;touch x", "0"},
      {"0000:03", "00", "0;touch x"},
      {"0000:03", "00", "0 x"},
      {"0000:03", "20", "0"},
      {"0000:03", "00", "8"},
      {"$(touch x)", "00", "0"},
  };
  // Shell characters, a space, device 0x20 (PCI device numbers end at 0x1f) and function 8
  // (functions end at 7) are all refused. That means no flash-tool call, no lookup program in the
  // output and no file x, with a PCI-address error followed by the general one.
  for (const auto& c : cases) {
    s.write_pkg_file("in.xml", report_xml(hand_device(c.bus, c.dev, c.fn, "VLX0000000001", "upgrade")));
    std::string before = s.read_pkg_file("vxtflint.log");
    sim::Run r = s.run({"-u", "in.xml"});
    std::string label = c.bus + "|" + c.dev + "|" + c.fn;
    EXPECT_EQ(2, r.status) << label;
    EXPECT_TRUE(r.flint_calls.empty()) << label;
    EXPECT_EQ(std::string::npos, r.out.find("getvltxinfo")) << label << r.out;
    EXPECT_NE(0, shell_exit("test -e '" + s.pkg_dir() + "/x'")) << label;
    std::vector<std::string> errors = log_texts(new_log(r, before), "[ERROR]    ");
    ASSERT_EQ(2u, errors.size()) << label;
    EXPECT_EQ(0u, errors[0].find("read_discovery_report: device 1 (eth2) has no valid PCI address")) << errors[0];
    EXPECT_EQ("read_discovery_report: Error at read_NIC_FW_xml_file", errors[1]);
  }
}

// The lookup program's answer chooses the image. The burned image is the part after "#", and a
// trailing " 2" makes no difference. An answer without "#", or a non-zero exit, fails the run
// before any burn. Whatever the answer, the command is echoed and its answer file is removed.
TEST(E2eUpdateFromReport, ImageNameFromTheLookupProgram) {
  sim::Machine m = four_actions();
  m.catalogue[0].fwFile = "Pellam_one.bin";
  m.catalogue.erase(m.catalogue.begin() + 1);
  // The image that the lookup program names, built for the first adapter.
  m.catalogue.push_back(entry("Image", "VLX0000000099", "16.35.2000", "fw_image.bin"));
  // The image declares the first adapter's PSID, although its catalogue entry lists another.
  m.catalogue.back().image_psid = "VLX0000000001";
  // It holds the version that the catalogue offers the adapter, so the flash verifies.
  m.catalogue.back().image_fw = m.catalogue[0].rom;
  sim::Server s(m);
  const std::string devices = hand_device("0000:03", "00", "0", "VLX0000000001", "upgrade") +
                              hand_device("0000:05", "00", "0", "VLX0000000003", "upgrade");
  s.write_pkg_file("in.xml", report_xml(devices));
  const struct {
    std::string answer;
    int rc;
    int status;
    std::vector<std::vector<std::string>> burns;
    std::vector<std::string> errors;
  } cases[] = {
      {"srv1#fw_image.bin", 0, 0, {burn("0000:03:00.0", "fw_image.bin"), burn("0000:05:00.0", "three.bin")}, {}},
      {"srv1#fw_image.bin 2", 0, 0, {burn("0000:03:00.0", "fw_image.bin"), burn("0000:05:00.0", "three.bin")}, {}},
      {"0", 0, 2, {}, {"read_discovery_report: Error in finding the image for Pellam/Tarrow2"}},
      {"srv1", 0, 2, {}, {"read_discovery_report: Error in finding the image for Pellam/Tarrow2"}},
      {"srv1#fw_image.bin", 3, 2, {},
       {"command failed: ./getvltxinfo imgfile 0000:03:00.0 > data",
        "read_discovery_report: Error in finding the image for Pellam/Tarrow2"}},
  };
  for (const auto& c : cases) {
    // apply() must follow the machine changes before the next run sees them.
    s.machine().getvltxinfo_answer = {{"0000:03:00.0", c.answer}};
    s.machine().getvltxinfo_rc = c.rc;
    s.apply();
    std::string before = s.read_pkg_file("vxtflint.log");
    sim::Run r = s.run({"-u", "in.xml"});
    EXPECT_EQ(c.status, r.status) << c.answer;
    EXPECT_EQ(c.burns, r.burns()) << c.answer;
    std::vector<std::string> errors = log_texts(new_log(r, before), "[ERROR]    ");
    // The answer file's name is random: compare the command up to it.
    for (auto& e : errors)
      if (e.rfind("command failed: ", 0) == 0) e = e.substr(0, e.rfind("data") + 4);
    EXPECT_EQ(c.errors, errors) << c.answer;
    EXPECT_NE(std::string::npos, r.out.find("./getvltxinfo imgfile 0000:03:00.0 > data")) << r.out;
    // `!` inverts grep, so the shell exits 0 when no name in the package directory begins with
    // "data".
    EXPECT_EQ(0, shell_exit("! ls '" + s.pkg_dir() + "' | grep -q '^data'")) << c.answer;
  }
  // Without the lookup program nothing is flashed and the run fails.
  s.machine().getvltxinfo_present = false;
  s.apply();
  sim::Run r = s.run({"-u", "in.xml"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.burns().empty());
}

// One failing flash fails the run whether it comes first or last, and the other adapter is flashed
// either way. Only the last logged error depends on the order.
TEST(E2eUpdateFromReport, AFailedFlashFailsTheRunInEitherOrder) {
  sim::Server s(four_actions());
  s.machine().burn_fail = {"0000:03:00.0"};
  s.apply();
  const std::string failing = hand_device("0000:03", "00", "0", "VLX0000000001", "upgrade");
  const std::string working = hand_device("0000:05", "00", "0", "VLX0000000003", "upgrade");
  const struct {
    std::string devices;
    std::vector<std::vector<std::string>> burns;
    std::string final_error;
  } cases[] = {
      {failing + working, {burn("0000:03:00.0", "one_new.bin"), burn("0000:05:00.0", "three.bin")},
       "read_discovery_report: Error at read_NIC_FW_xml_file"},
      {working + failing, {burn("0000:05:00.0", "three.bin"), burn("0000:03:00.0", "one_new.bin")},
       "read_discovery_report: a firmware flash failed"},
  };
  for (const auto& c : cases) {
    s.write_pkg_file("in.xml", report_xml(c.devices));
    std::string before = s.read_pkg_file("vxtflint.log");
    sim::Run r = s.run({"-u", "in.xml"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.burns, r.burns());
    std::vector<std::string> errors = log_texts(new_log(r, before), "[ERROR]    ");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(c.final_error, errors.back());
  }
}

}  // namespace
