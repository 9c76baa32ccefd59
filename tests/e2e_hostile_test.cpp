// Hostile input and faults, end to end on the simulated server: odd flash-tool output,
// oversized and broken catalogues and reports, entity tricks, odd answers, awkward paths,
// an unusable event log and a misbehaving flash tool. Every case must end by itself with
// a status below 128, burn exactly what it lists, and leave a well-formed event log.
#include "e2e_hostile.h"

#include "cli.h"
#include "process.h"

namespace {

using namespace hostile;

// Tests log_fault itself. A header plus continuation lines passes, and so do prompts, empty lines
// and non-UTF-8 bytes. It fails on a missing final line feed, a NUL byte, a first line that is no
// entry, or a line starting with "[" that is not a full header.
TEST(HostileLogCheck, AcceptsEntriesAndContinuationsRefusesBrokenOnes) {
  // A well-formed header: the 11-character tag "[INFO]" plus five blanks, then " [", a
  // 24-character ctime time and "] ", so the text starts at offset 39.
  const std::string e = "[INFO]      [Sat Dec 12 14:23:08 2026] ";
  EXPECT_EQ("", log_fault(""));
  // The empty lines between the two entries count as continuations. The second time pads its day
  // as " 5", which the "[ 0-9]" part of kTime allows.
  EXPECT_EQ("", log_fault(e + "Would you like?\n y/n/q (y): y\n\n\n" + "[ERROR]     [Mon Jan  5 01:02:03 2026] x\n"));
  // Bytes 0xff 0xfe after the header are not UTF-8, yet only NUL is refused in entry text.
  EXPECT_EQ("", log_fault(e + "\xff\xfe\n"));
  EXPECT_NE("", log_fault(e + "no line feed"));
  // The s suffix makes a std::string that keeps the embedded NUL. A plain literal would end at it
  // and never reach the NUL check.
  EXPECT_NE("", log_fault(e + "a\0b\n"s));
  EXPECT_NE("", log_fault("text\n"));
  // "[INFO] forged" starts with "[" but is too short to be a header, so it is refused as a forged
  // entry.
  EXPECT_NE("", log_fault(e + "x\n[INFO] forged\n"));
  // The character at tag.size() + 27 is 'n', not a blank, so the "] " check fails. A line starting
  // with "[" that is no header is refused.
  EXPECT_NE("", log_fault(e + "x\n[INFO]      [Sat Dec 12 14:23:08 2026]no blank\n"));
}

// ---- Flash-tool query output -------------------------------------------------------

std::string query_text(const std::string& fw, const std::string& psid, const std::string& mac) {
  // Builds query output with labels padded to one column. The fw, mac and psid values are spliced
  // in unchanged, so cases can pass oversized or non-UTF-8 values.
  return "Image type:            VXB2\nFW Version:            " + fw + "\nFW Release Date:       14.3.2026\n"
         "Base MAC:              " + mac + "\nPSID:                  " + psid + "\n";
}

// Keeps adapter()'s address, PSID, version and MAC, and sets raw_query to the given text.
sim::Function queried(const std::string& raw) {
  sim::Function f = adapter(kAddr);
  f.raw_query = raw;
  return f;
}

// flashed is the one burn a silent update of the base adapter makes. Cases that list no burns
// expect the adapter to be left alone.
TEST(HostileInput, FlashToolQueryOutput) {
  const Argv flashed = burn(kAddr, kImage, true);
  const std::string good = query_text("16.33.1048", "VLX0000000017", "02:5e:a7:a1:03:00");
  const std::string long_line(10000, 'x');
  std::string hundreds;
  // 600 lines of about 60 characters each, roughly 36 KB, placed both before and after the good
  // block.
  for (int i = 0; i < 600; ++i) hundreds += "Info line " + std::to_string(i) + ":    " + std::string(40, 'z') + "\n";
  const std::string huge(5000, '7');
  const Case cases[] = {
      {"lines of 10,000 characters", [&](sim::Machine& m) {
         // The good block sits among 10,000-character lines and a bogus second "Image type:" line.
         // The expected flash shows its fields are still used.
         m.functions = {queried(long_line + "\n" + "Image type: " + long_line + "\n" + good + long_line + "\n")};
       }, nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      {"a 10,000-character version line", [&](sim::Machine& m) {
         // The version line continues with 10,000 'x' characters, giving "16.33.1048xxxx…". No
         // burn is expected for it.
         m.functions = {queried("FW Version: 16.33.1048" + long_line + "\n" + good)};
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      {"no final line feed", [&](sim::Machine& m) { m.functions = {queried(good.substr(0, good.size() - 1))}; },
       nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      {"NUL and non-UTF-8 bytes", [&](sim::Machine& m) {
         // The s suffixes keep the NULs inside the text. The PSID line has only two blanks after
         // its label, yet a flash is expected.
         m.functions = {queried("\xff\xfe\0\x80junk\n"s + "FW Version: 16.33.1048\0\xff tail\n"s +
                                "PSID:  VLX0000000017\n\xc3\x28\n" + "Base MAC: 02:5e:a7:a1:03:00\0\n"s)};
       }, nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      {"a PSID of non-UTF-8 bytes, -d", [&](sim::Machine& m) {
         // PSID and MAC carry invalid UTF-8. With -d, the written report is checked rather than
         // any burn.
         m.functions = {queried(query_text("16.33.1048", "VLX\xff\xfe\x01", "02:5e:a7:a1:\xc3\x28:00"))};
       }, nullptr, {"-d"}, "", {}, [](sim::Server& s, const sim::Run&) {
         // The report may be absent. It is checked only when the file has content.
         if (!s.read_pkg_file("nicdiscovery.xml").empty()) {
           // xmllint --noout exits 0 only when the file parses as XML, so the report must stay
           // well-formed despite the raw bytes.
           EXPECT_EQ(0, shell_status_of(spawn(shell_command("xmllint --noout '" + s.pkg_dir() +
                                                             "/nicdiscovery.xml' 2>/dev/null"))));
         }
       }, ""},
      {"hundreds of lines", [&](sim::Machine& m) { m.functions = {queried(hundreds + good + hundreds)}; }, nullptr,
       {"-s"}, "", {flashed}, nullptr, ""},
      {"a PSID of 5,000 characters", [&](sim::Machine& m) {
         // The PSID gets 5,000 extra '7' characters, which makes the query's PSID 5,013 characters
         // long.
         m.functions = {queried(query_text("16.33.1048", "VLX0000000017" + huge, "02:5e:a7:a1:03:00"))};
         m.catalogue[0].psid += huge;  // even a catalogue naming it is not matched
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      {"a version of 5,000 characters", [&](sim::Machine& m) {
         // The version becomes "16.33." followed by 5,000 sevens. No burn is expected.
         m.functions = {queried(query_text("16.33." + huge, "VLX0000000017", "02:5e:a7:a1:03:00"))};
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      // The MAC only names the adapter in the log: it is left out, the flash goes on.
      {"a MAC of 5,000 characters", [&](sim::Machine& m) {
         // The MAC gets 5,000 sevens appended. The flash is still expected, and the check below
         // keeps those characters out of the log.
         m.functions = {queried(query_text("16.33.1048", "VLX0000000017", "02:5e:a7:a1:03:00" + huge))};
       }, nullptr, {"-s"}, "", {flashed}, [&](sim::Server&, const sim::Run& r) {
         EXPECT_FALSE(contains(r.log, huge));
       }, ""},
      {"the same, -d", [&](sim::Machine& m) {
         // Version, PSID and MAC are all oversized at once. With -d, none of the 5,000-character
         // runs may reach the report.
         m.functions = {queried(query_text("16.33." + huge, "VLX0000000017" + huge, "02:5e:a7:a1:03:00" + huge))};
       }, nullptr, {"-d"}, "", {}, [&](sim::Server& s, const sim::Run&) {
         EXPECT_FALSE(contains(s.read_pkg_file("nicdiscovery.xml"), huge));
       }, ""},
  };
  // Each case gets a fresh machine from base() and its own server inside run_case.
  for (const Case& c : cases) run_case(c);
}

// ---- The catalogue -----------------------------------------------------------------

TEST(HostileInput, Catalogue) {
  // The shared outcome for a catalogue path that exists but cannot be read as a file: status 1 and
  // this exact log line.
  const auto unopenable_catalogue = [](sim::Server&, const sim::Run& r) {
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.log, "] Unable to open nic_fw/NICFWData.xml\n")) << r.log;
  };
  // 100 KiB of 'n', reused as the value of several fields.
  const std::string k100(100 * 1024, 'n');
  const Argv flashed = burn(kAddr, kImage, true);
  const Case cases[] = {
      // At most 50 entries are kept per adapter (a warning tells); the highest kept wins.
      {"150 fitting entries", [](sim::Machine& m) {
         // Replaces the base entry with 150 fitting entries, 16.35.1 to 16.35.150. The expected
         // burn of fw-50.bin means only entries 1 to 50 were kept, and 16.35.50 is the highest
         // among them.
         m.catalogue.clear();
         for (int i = 1; i <= 150; ++i)
           m.catalogue.push_back(offer("16.35." + std::to_string(i), "fw-" + std::to_string(i) + ".bin"));
       }, nullptr, {"-s"}, "", {burn(kAddr, "fw-50.bin", true)}, [](sim::Server&, const sim::Run& r) {
         // Only checks that some warning entry was logged, not its wording.
         EXPECT_TRUE(contains(r.log, "[WARNING]  ")) << r.log;
       }, ""},
      {"a name of 100 KB", [&](sim::Machine& m) { m.catalogue[0].name = k100; }, nullptr, {"-s"}, "", {flashed},
       nullptr, ""},
      {"an image name of 100 KB", [&](sim::Machine& m) {
         // The image name is 100 KiB long, and write_image is false, so no image file is laid for
         // it. No burn is expected.
         m.catalogue[0].fwFile = k100;
         m.catalogue[0].write_image = false;
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      {"other entries with 100 KB values", [&](sim::Machine& m) {
         // The entry with 100 KiB attribute values comes before the fitting element. The fitting
         // element must still be found and flashed.
         m.catalogue_xml = catalogue("<Firmware name=\"" + k100 + "\" venid=\"" + k100 + "\" devid=\"" + k100 +
                                     "\" subvenid=\"15B3\" PSID=\"" + k100 + "\" subdevid=\"" + k100 + "\" rom=\"" +
                                     k100 + "\" fwFile=\"" + k100 + "\"/>\n" + fitting_element());
       }, nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      // Texts of the catalogue that reach the log must not start a line of their own
      // that looks like an entry.
      {"a name with a line feed", [](sim::Machine& m) {
         // &#10; decodes to a line feed, so the name carries a line that looks like an INFO
         // header. run_case's log_fault refuses it if it reaches the log at the start of a line.
         m.catalogue_xml = catalogue(fitting_element("Meridian&#10;[INFO]      [forged"));
       }, nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      {"an image name with a line feed", [](sim::Machine& m) {
         // The burn is expected with the decoded name, line feed included, passed as one argument.
         m.catalogue_xml = catalogue(fitting_element("Meridian", "x&#10;[ERROR]    [forged.bin"));
       }, nullptr, {"-s"}, "", {burn(kAddr, "x\n[ERROR]    [forged.bin", true)}, nullptr, ""},
      {"nested 100,000 levels deep", [](sim::Machine& m) {
         // 100,000 nested <a> levels around the fitting element. No burn is expected.
         std::string open, close;
         for (int i = 0; i < 100000; ++i) {
           open += "<a>";
           close += "</a>";
         }
         m.catalogue_xml = catalogue(open + fitting_element() + close);
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      {"cut inside the fitting element", [](sim::Machine& m) {
         const std::string whole = catalogue(fitting_element());
         // Cut just before the rom attribute, so the fitting element never completes.
         m.catalogue_xml = whole.substr(0, whole.find("rom="));
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      // Entries read completely before the break are kept.
      {"cut after the fitting element", [](sim::Machine& m) {
         // The fitting element is complete before the cut inside a second Firmware element, and
         // the flash is expected.
         m.catalogue_xml = "<?xml version=\"1.0\"?>\n<NICFWData>\n" + fitting_element() + "<Firmware name=\"x";
       }, nullptr, {"-s"}, "", {flashed}, nullptr, ""},
      {"not XML at all", [](sim::Machine& m) {
         // The s suffix keeps the NUL and the bytes after it in the file.
         m.catalogue_xml = "Meridian 15B3 7A17 VLX0000000017 16.35.2000 " + kImage + "\n\0\xff\xfe"s;
       }, nullptr, {"-s"}, "", {}, nullptr, ""},
      // What cannot be read as a file ends the run like a missing catalogue.
      {"a directory", [](sim::Machine& m) { m.catalogue_present = false; },
       [](sim::Server& s) { fs::create_directory(s.pkg_dir() + "/nic_fw/NICFWData.xml"); }, {"-s"}, "", {},
       unopenable_catalogue, ""},
      {"a directory, -c", [](sim::Machine& m) { m.catalogue_present = false; },
       [](sim::Server& s) { fs::create_directory(s.pkg_dir() + "/nic_fw/NICFWData.xml"); }, {"-c"}, "", {},
       unopenable_catalogue, ""},
      {"a directory, -u", [](sim::Machine& m) { m.catalogue_present = false; }, [](sim::Server& s) {
         // The report is valid, so -u fails on the catalogue alone.
         fs::create_directory(s.pkg_dir() + "/nic_fw/NICFWData.xml");
         s.write_pkg_file("r.xml", report(device("03")));
       }, {"-u", "r.xml"}, "", {}, unopenable_catalogue, ""},
      {"a named pipe", [](sim::Machine& m) { m.catalogue_present = false; },
       [](sim::Server& s) { ASSERT_EQ(0, mkfifo((s.pkg_dir() + "/nic_fw/NICFWData.xml").c_str(), 0644)); },
       {"-s"}, "", {}, unopenable_catalogue, ""},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- The discovery report (-u) -----------------------------------------------------

std::string bus_of(int i) {
  // Two lowercase hex digits of 0x10 + i. For example, i = 0 gives "10" and i = 59 gives 0x4b,
  // "4b".
  const char* const kHex = "0123456789abcdef";
  return {kHex[(0x10 + i) / 16], kHex[(0x10 + i) % 16]};
}

TEST(HostileInput, DiscoveryReport) {
  const std::string k100(100 * 1024, 'v');
  const Argv flashed = burn(kAddr, kImage, true);
  // A marker text. Finding it in the output, error stream or log means an external file was read.
  const std::string secret = "quillex-secret-text";
  // An external document: if it were loaded, every action without a value would ask
  // for an upgrade, and its text would show.
  const auto lay_secret = [secret](sim::Server& s) {
    // device("03", "") yields "<action />" with no value, so only the DTD's default could make it
    // an upgrade.
    s.write_pkg_file("secret.dtd", "<!ATTLIST action value CDATA \"upgrade\">\n<!ENTITY leak \"" + secret + "\">\n");
    s.write_pkg_file("secret.txt", secret + "\n");
  };
  const auto nothing_of_secret = [secret](sim::Server&, const sim::Run& r) {
    EXPECT_FALSE(contains(r.out + r.err + r.log, secret));
  };
  // l0 is "upgrade", and each of l1 to l12 holds ten references to the level below. &l12; would
  // expand to 10^12 copies of "upgrade", about 7×10^12 bytes.
  std::string bomb = "<!DOCTYPE ostrel_rom_discovery [<!ENTITY l0 \"upgrade\">";
  for (int i = 1; i <= 12; ++i) {
    bomb += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>\n";
  const Case cases[] = {
      {"60 devices", [](sim::Machine& m) {
         // Sixty adapters on buses 10 to 4b, each matching the single catalogue entry.
         m.functions.clear();
         for (int i = 0; i < 60; ++i) m.functions.push_back(adapter("0000:" + bus_of(i) + ":00.0"));
       }, [](sim::Server& s) {
         std::string devices;
         for (int i = 0; i < 60; ++i) devices += device(bus_of(i));
         s.write_pkg_file("r.xml", report(devices));
       }, {"-u", "r.xml"}, "", [] {
         std::vector<Argv> all;
         for (int i = 0; i < 60; ++i) all.push_back(burn("0000:" + bus_of(i) + ":00.0", kImage, true));
         return all;
       }(), nullptr, ""},
      {"names and MACs of 100 KB", nullptr, [&](sim::Server& s) {
         // Product name and MAC are 100 KiB each, with PSID and action valid. The flash is still
         // expected.
         s.write_pkg_file("r.xml", report(device("03", kUpgrade, "VLX0000000017", k100, k100)));
       }, {"-u", "r.xml"}, "", {flashed}, nullptr, ""},
      {"a PSID and an action of 100 KB", nullptr, [&](sim::Server& s) {
         // The first device has a 100 KiB PSID, and the second, on the same bus, has a 100 KiB
         // action value. Neither burns.
         s.write_pkg_file("r.xml", report(device("03", kUpgrade, k100) + device("03", "value=\"" + k100 + "\"")));
       }, {"-u", "r.xml"}, "", {}, nullptr, ""},
      {"a bus number of 100 KB", nullptr, [&](sim::Server& s) {
         // The bus number becomes "0000:03vvvv…", which names no adapter.
         s.write_pkg_file("r.xml", report(device("03" + k100)));
       }, {"-u", "r.xml"}, "", {}, nullptr, ""},
      {"an external document type", nullptr, [&](sim::Server& s) {
         lay_secret(s);
         // A SYSTEM doctype pointing at the DTD with the upgrade default.
         s.write_pkg_file("r.xml", report(device("03", ""), "<!DOCTYPE ostrel_rom_discovery SYSTEM \"" +
                                                                 s.pkg_dir() + "/secret.dtd\">\n"));
       }, {"-u", "r.xml"}, "", {}, nothing_of_secret, ""},
      {"an external parameter entity", nullptr, [&](sim::Server& s) {
         lay_secret(s);
         // The same DTD pulled in through a parameter entity in the internal subset.
         s.write_pkg_file("r.xml", report(device("03", ""), "<!DOCTYPE ostrel_rom_discovery [<!ENTITY % ext SYSTEM \"" +
                                                                 s.pkg_dir() + "/secret.dtd\"> %ext;]>\n"));
       }, {"-u", "r.xml"}, "", {}, nothing_of_secret, ""},
      {"an external entity in text", nullptr, [&](sim::Server& s) {
         lay_secret(s);
         std::string d = device("03");
         // Places &ext; inside a message element ahead of fw_item. The text would appear if the
         // entity were resolved.
         d.insert(d.find("<fw_item>"), "<message>&ext;</message>");
         s.write_pkg_file("r.xml", report(d, "<!DOCTYPE ostrel_rom_discovery [<!ENTITY ext SYSTEM \"file://" +
                                                 s.pkg_dir() + "/secret.txt\">]>\n"));
       }, {"-u", "r.xml"}, "", {}, nothing_of_secret, ""},
      {"an entity expansion bomb", nullptr, [&](sim::Server& s) {
         // The action's value is &l12;, so a burn would require full expansion.
         s.write_pkg_file("r.xml", report(device("03", "value=\"&l12;\""), bomb));
       }, {"-u", "r.xml"}, "", {}, nullptr, ""},
      {"truncated", nullptr, [&](sim::Server& s) {
         const std::string whole = report(device("03"));
         // Nine is the length of "</device>", so the file ends right after the first device,
         // without the closing tags.
         s.write_pkg_file("r.xml", whole.substr(0, whole.find("</device>") + 9));
       }, {"-u", "r.xml"}, "", {}, nullptr, ""},
      {"empty", nullptr, [](sim::Server& s) { s.write_pkg_file("r.xml", ""); }, {"-u", "r.xml"}, "", {}, nullptr,
       ""},
      {"a directory in the report's place", nullptr,
       [](sim::Server& s) { fs::create_directory(s.pkg_dir() + "/r.xml"); },
       {"-u", "r.xml"}, "", {}, nullptr, ""},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- Answers, paths and the event log ----------------------------------------------

TEST(HostileInput, AnswersPathsAndEventLog) {
  // Quotes, $(…) and backticks in the path would create x or y in the package directory if the
  // path were run through a shell.
  const std::string odd_path = "it's a \"report\" $(touch x) `touch y`.xml";
  const auto no_touch = [](sim::Server& s, const sim::Run&) {
    EXPECT_FALSE(fs::exists(s.pkg_dir() + "/x"));
    EXPECT_FALSE(fs::exists(s.pkg_dir() + "/y"));
  };
  // A well-formed earlier entry, used to show the read-only log is left as it was.
  const std::string earlier = "[INFO]      [Sat Dec 12 14:23:08 2026] earlier\n";
  const Case cases[] = {
      {"an answer of 100 KB", nullptr, nullptr, {}, std::string(100 * 1024, 'y') + "\n", {}, nullptr, ""},
      {"an answer of binary bytes", nullptr, nullptr, {}, "y\0\xff\xfe\x01\x1b[2J\r\n"s, {},
       [](sim::Server&, const sim::Run& r) {
         // Expected in the log: NUL, 0x01, ESC and CR written as \x00, \x01, \x1b and \x0d
         // escapes, while 0xff and 0xfe stay raw, followed by a blank line.
         EXPECT_TRUE(contains(r.log, " y/n/q (y): y\\x00\xff\xfe\\x01\\x1b[2J\\x0d\n\n")) << r.log;
       }, ""},
      {"binary bytes without a line end", nullptr, nullptr, {}, "\0\0\0"s, {}, nullptr, ""},
      {"-d to a path with blanks and quotes", nullptr, nullptr, {"-d", odd_path}, "", {},
       [&](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         // -d writes the report to the odd path itself, holding the base adapter's bus.
         EXPECT_TRUE(contains(s.read_pkg_file(odd_path), "<busnumber value=\"0000:03\"/>"));
         no_touch(s, r);
       }, ""},
      {"-u from a path with blanks and quotes", nullptr,
       [&](sim::Server& s) { s.write_pkg_file(odd_path, report(device("03"))); }, {"-u", odd_path}, "",
       {burn(kAddr, kImage, true)}, [&](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         no_touch(s, r);
       }, ""},
      {"-u from a path with a line feed", nullptr, nullptr, {"-u", "no\n[ERROR]    [such.xml"}, "", {}, nullptr,
       ""},
      {"an event log that is a directory", nullptr,
       [](sim::Server& s) { fs::create_directory(s.pkg_dir() + "/vxtflint.log"); }, {"-s"}, "", {},
       [](sim::Server&, const sim::Run& r) { EXPECT_EQ(1, r.status); }, ""},
      {"an event log that is a directory, -u", nullptr, [](sim::Server& s) {
         fs::create_directory(s.pkg_dir() + "/vxtflint.log");
         s.write_pkg_file("r.xml", report(device("03")));
       }, {"-u", "r.xml"}, "", {}, [](sim::Server&, const sim::Run& r) { EXPECT_EQ(1, r.status); }, ""},
      {"a read-only event log", nullptr, [&](sim::Server& s) { s.write_pkg_file("vxtflint.log", earlier); }, {}, "",
       {}, [&](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(earlier, s.read_pkg_file("vxtflint.log"));
       }, "mount --bind vxtflint.log vxtflint.log && mount -o remount,bind,ro vxtflint.log && exec \"$Q\" -s"},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- A misbehaving flash tool ------------------------------------------------------

TEST(HostileInput, FlashTool) {
  const Argv flashed = burn(kAddr, kImage, true);
  // Adds a second adapter at bus 05 with PSID …18, plus a catalogue entry for it offering
  // fw-18.bin.
  const auto two = [](sim::Machine& m) {
    m.functions.push_back(adapter("0000:05:00.0"));
    m.functions.back().psid = "VLX0000000018";
    m.functions.back().mac = "02:5e:a7:a1:05:00";
    m.catalogue.push_back(offer("16.35.2000", "fw-18.bin"));
    m.catalogue.back().psid = "VLX0000000018";
  };
  const auto failed = [](sim::Server& s, const sim::Run& r) {
    EXPECT_TRUE(contains(r.log, "Upgrade failed")) << r.log;
    EXPECT_FALSE(contains(r.log, "SUCCESS")) << r.log;
    // Only the base adapter's firmware is checked to be unchanged.
    EXPECT_EQ("16.33.1048", s.fw_version(kAddr));
  };
  // The flash step's scratch copy of the tool's output is removed after the burn.
  const auto no_big_leftover = [](sim::Server& s) {
    // Non-regular entries count as size 0. Every regular file in the scratch directory must stay
    // under 1,000,000 bytes.
    for (const auto& e : fs::directory_iterator(s.tmp_dir()))
      EXPECT_LT(e.is_regular_file() ? e.file_size() : 0u, 1000000u) << e.path();
  };
  const auto not_executable = [](sim::Server& s) {
    // Owner read and write only, with no execute bit for anyone.
    fs::permissions(s.pkg_dir() + "/nic_fw/vxtflint", fs::perms::owner_read | fs::perms::owner_write);
  };
  const Case cases[] = {
      {"killed by a signal during a burn", two, [](sim::Server& s) {
         // The script records the call, prints one progress line and kills its own shell. The
         // second burn is still expected after the first one dies.
         replace_flash_tool(s, "record \"$@\"; echo 'Burning image: 25%'; kill -KILL $$");
       }, {"-s"}, "", {flashed, burn("0000:05:00.0", "fw-18.bin", true)}, failed, ""},
      {"killed by a signal during a burn, -u", nullptr, [](sim::Server& s) {
         // Dies by SIGSEGV during the single burn that the report asks for.
         replace_flash_tool(s, "record \"$@\"; kill -SEGV $$");
         s.write_pkg_file("r.xml", report(device("03")));
       }, {"-u", "r.xml"}, "", {flashed}, failed, ""},
      // Its queries fail as well, so no adapter is listed for an update.
      {"not executable", nullptr, not_executable, {"-s"}, "", {}, nullptr, ""},
      {"not executable, -u", nullptr, [&](sim::Server& s) {
         // Unlike the -s case, the report names the adapter, so the flash is attempted and logged
         // as failed.
         not_executable(s);
         s.write_pkg_file("r.xml", report(device("03")));
       }, {"-u", "r.xml"}, "", {}, failed, ""},
      {"prints 10 MB, then burns", nullptr,
       [&](sim::Server& s) { replace_flash_tool(s, kTenMegabytes + "; " + kRealBurn); }, {"-s"}, "", {flashed},
       [&](sim::Server& s, const sim::Run& r) {
         EXPECT_TRUE(contains(r.log, "Upgrade SUCCESS")) << r.log;
         EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
         no_big_leftover(s);
       }, ""},
      {"prints 10 MB without a line feed, then fails", nullptr, [&](sim::Server& s) {
         // Prints 10 MiB of 'x' with no line feed at all, then exits 1.
         replace_flash_tool(s, "record \"$@\"; head -c 10485760 /dev/zero | tr '\\0' 'x'; exit 1");
       }, {"-s"}, "", {flashed}, [&](sim::Server& s, const sim::Run& r) {
         failed(s, r);
         no_big_leftover(s);
       }, ""},
  };
  // Same runner as above: each case starts from a fresh base() machine.
  for (const Case& c : cases) run_case(c);
}

}  // namespace
