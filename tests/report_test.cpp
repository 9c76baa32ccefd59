// Discovery report writer and reader, image-name lookup: the pure parts, and the
// writer and reader over files in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "image_lookup.h"
#include "process.h"
#include "report_reader.h"
#include "report_writer.h"
#include "options.h"
#include "output.h"
#include "run_context.h"

namespace {

// Whole content of the file at path, as read_file gives it.
std::string slurp(const std::string& path) {
  std::string s;
  read_file(path, &s);
  return s;
}

// Writes in binary mode over any earlier content; the stream is a temporary, so the file is closed
// and complete when the statement ends.
void spit(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A scratch directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/quillex-report-test.XXXXXX";
    // path_ holds what mkdtemp returned, a new directory with a unique suffix.
    path_ = mkdtemp(templ);
  }
  // remove_all takes the directory with all it holds; links inside are removed, not followed.
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Joins with one slash; a name holding a slash, like "missing/report.xml", passes through as it
  // is.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the directory, sorted.
  std::string listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.insert(e.path().filename().string());
    std::string all;
    for (const auto& n : names) all += n + "\n";
    return all;
  }

 private:
  std::string path_;
};

// Runs the test body in a directory and comes back afterwards.
class InDir {
 public:
  explicit InDir(const std::string& dir) {
    char buf[4096];
    // Falls back to "/" when getcwd fails, so the destructor always has somewhere to return to.
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(0, chdir(dir.c_str()));
  }
  ~InDir() { (void)!chdir(old_.c_str()); }

 private:
  std::string old_;
};

// At most four digits are read ("15B3F" gives 0x15B3); the table also pins ':', '-', '?' and '*'
// as read with the values listed, while 'G', a blank and the 'x' of "0x" end the number.
TEST(Axtoi, ReadsUpToFourHexDigits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"15B3", 0x15B3}, {"15b3", 0x15B3}, {"15B3F", 0x15B3}, {"003F", 0x3F}, {"1G", 1},
      {"", 0},          {"G1", 0},        {"ffff", 0xFFFF},  {":", 10},      {"-", 13},
      {"?", 15},        {"*1", 0xA1},     {"0x15", 0},       {" 15", 0},     {"7A17", 0x7a17},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, parse_hex_id(c.text)) << '"' << c.text << '"';
}

// The bus is the text up to the second colon, the device the part after it and the function the
// part after the dot; each missing part is empty.
TEST(BusFields, CutFromTheAddressAndRebuildIt) {
  const struct {
    const char* address;
    const char *bus, *dev, *fn;
  } cases[] = {
      {"0000:03:00.0", "0000:03", "00", "0"},
      {"00ff:0a:1f.7", "00ff:0a", "1f", "7"},
      {"0000:03:00", "0000:03", "00", ""},
      {"0000:03", "0000:03", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    BusFields b = split_bus_fields(c.address);
    EXPECT_EQ(c.bus, b.report_bus) << c.address;
    EXPECT_EQ(c.dev, b.report_device) << c.address;
    EXPECT_EQ(c.fn, b.report_function) << c.address;
  }
}

// Only domain:bus:device.function in hex passes; the table refuses a device above 1f, a function
// above 7, a domain above 00FF, blanks, shell characters and extra parts.
TEST(PciAddress, OnlyTheFullHexFormPasses) {
  for (const char* good : {"0000:03:00.0", "0000:0a:1f.7", "00FF:FF:1F.7", "0000:00:00.0"})
    EXPECT_TRUE(is_pci_address(good)) << good;
  for (const char* bad : {"", "0000:03;touch x:00.0", "0000:03:00.0;touch x", "0000:03:00.8",
                          "0000:03:20.0", "0100:03:00.0", "0000:03:00.0 ", " 0000:03:00.0",
                          "0000:03:00.0\n", "000:003:00.0", "0000:03:0.00", "0000:03:00.*",
                          "0000:$(x):0.0", "0000:03:00", "0000-03-00.0", "0000:03:00.0.0"})
    EXPECT_FALSE(is_pci_address(bad)) << '"' << bad << '"';
}

// cut_first_token keeps everything up to the first blank and keeps the line end when there is
// none; parse_image_answer splits at '#', skipping empty fields, keeps leading blanks, and a first
// field of "0" means no image.
TEST(ImageAnswer, FirstLineCutAndSplit) {
  const struct {
    const char* line;  // as read from the answer file
    const char* cut;   // after cutting at the first blank
    bool no_image;
    const char* server;  // nullptr: absent
    const char* image;
  } cases[] = {
      {"srv1#fw_image.bin\n", "srv1#fw_image.bin\n", false, "srv1", "fw_image.bin"},
      {"srv1#fw_image.bin\r\n", "srv1#fw_image.bin\r\n", false, "srv1", "fw_image.bin"},
      {"srv1#fw_image.bin 2\n", "srv1#fw_image.bin", false, "srv1", "fw_image.bin"},
      {"0\n", "0\n", true, nullptr, nullptr},
      {"0#fw.bin\n", "0#fw.bin\n", true, nullptr, nullptr},
      {"srv1\n", "srv1\n", false, "srv1", nullptr},
      {"srv1#\n", "srv1#\n", false, "srv1", nullptr},
      {"#srv1##img.bin#x\n", "#srv1##img.bin#x\n", false, "srv1", "img.bin"},
      {"  srv1#a.bin b", "  srv1#a.bin", false, "  srv1", "a.bin"},
      {"   ", "   ", false, "   ", nullptr},
      {"", "", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string cut = cut_first_token(c.line, " ");
    EXPECT_EQ(c.cut, cut) << '"' << c.line << '"';
    ImageAnswer a = parse_image_answer(cut);
    EXPECT_EQ(c.no_image, a.no_image) << c.line;
    EXPECT_EQ(c.server ? text(c.server) : text(), a.server) << c.line;
    EXPECT_EQ(c.image ? text(c.image) : text(), a.image) << c.line;
  }
}

// An inventoried record with the installed version and one offer per version, each with both
// optional fields empty.
AdapterRecord adapter(uint32_t maj, uint32_t min, uint32_t rel, std::vector<Version> offered) {
  AdapterRecord n;
  n.flags = kNicInventoried;
  n.installed = Version{maj, min, rel};
  for (const Version& v : offered) n.offers.push_back(Offer{v, std::nullopt, std::nullopt});
  return n;
}

// Versions are compared as numbers field by field: 2.10.0 is newer than 2.9.5. Any newer offer
// gives upgrade, else an equal one gives rewrite, both selecting; only older offers give downgrade
// and none give "Nothing", neither selecting.
TEST(RecommendedAction, ComparesFieldByField) {
  const struct {
    AdapterRecord nic;
    const char* action;
    bool selected;
  } cases[] = {
      {adapter(2, 40, 7000, {{2, 42, 5000}}), "upgrade", true},
      {adapter(2, 9, 5, {{2, 9, 0}, {2, 10, 0}}), "upgrade", true},
      {adapter(2, 42, 5000, {{2, 40, 7000}, {2, 42, 5000}}), "rewrite", true},
      {adapter(16, 35, 2000, {{2, 42, 5000}, {16, 35, 1000}}), "downgrade", false},
      {adapter(16, 35, 2000, {}), "Nothing", false},
  };
  for (const auto& c : cases) {
    AdapterRecord nic = c.nic;
    std::string value;
    action_attribute("ROM", &value, nic);
    EXPECT_EQ(c.action, value);
    EXPECT_EQ(c.selected, (nic.flags & kNicSelected) != 0) << c.action;

    // Reset, because the ROM call may have set kNicSelected.
    nic = c.nic;
    value = "untouched";
    action_attribute("OPTION", &value, nic);  // not a ROM item: no recommendation
    EXPECT_EQ("untouched", value);
    EXPECT_EQ(0, nic.flags & kNicSelected);
  }
}

// The writer and the reader over a scratch directory.
class ReportFiles : public ::testing::Test {
 protected:
  // The discovery option is set for the writer and console output is silenced; TearDown turns it
  // back on.
  void SetUp() override {
    ctx_.options = kOptDiscover;
    set_console_quiet(true);
  }
  void TearDown() override { set_console_quiet(false); }
  // The path goes through the context; the tests expect 0 on success and 2 on failure.
  int write_report(const std::string& path) {
    ctx_.report_path = path;
    return write_discovery_report(ctx_, inv_);
  }
  // Two listed functions: a vendor adapter and a skipped second function.
  void two_functions() {
    // Installed 16.35.1000 against an offered 16.35.2000 makes the writer recommend an upgrade.
    // The offer's name holds the four characters XML must escape.
    AdapterRecord a = adapter(16, 35, 1000, {{16, 35, 2000}});
    a.address = a.tool_address = "00fe:fd:1f.7";  // no such function here
    a.vendor_id = 0x15B3;
    a.device_id = 0x7a17;
    a.subsystem_vendor_id = 0x15B3;
    a.subsystem_device_id = 0x3F;
    a.base_mac = "02:5e:a7:00:00:01";
    a.offers[0].name = "Adapter <A> & \"B\"";
    a.psid = "VLX0000000001";
    // The second record lacks kNicInventoried and is expected to be left out of the report.
    AdapterRecord skipped;
    skipped.address = skipped.tool_address = "00fe:fd:1f.6";
    skipped.psid = "VLX0000000001";
    inv_.adapters = {a, skipped};
  }
  ScratchDir dir_;
  RunContext ctx_;
  Inventory inv_;
};

TEST_F(ReportFiles, WrittenReportReadsBackAsTheInventory) {
  two_functions();
  const std::string path = dir_ / "report.xml";
  ASSERT_EQ(0, write_report(path));
  // Only report.xml is listed, so no temporary file is left beside it.
  EXPECT_EQ("report.xml\n", dir_.listing());
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // umask returns the old mask, so setting and restoring it reads the mask without changing it.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);  // as if created directly, not 0600
  const std::string written = slurp(path);
  EXPECT_EQ(0u, written.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\">\n"
                             "    <type value=\"VELTRIX_NIC\"/>\n"));
  EXPECT_NE(std::string::npos,
            written.find("            <device_id value=\"00fe:fd:1f.7\"/>\n"
                         "            <venid value=\"15B3\"/>\n"
                         "            <devid value=\"7A17\"/>\n"
                         "            <subvenid value=\"15B3\"/>\n"
                         "            <subdevid value=\"003F\"/>\n"))
      << written;
  EXPECT_NE(std::string::npos, written.find("<product_id value=\"Adapter &lt;A&gt; &amp; &quot;B&quot;\"/>"));
  const AdapterRecord& a = inv_.adapters[0];
  // Writing ran the recommendation on the inventory, which set kNicSelected.
  EXPECT_EQ(kNicInventoried | kNicSelected, a.flags);  // upgrade recommended

  std::vector<AdapterRecord> back;
  std::vector<std::string> psids;
  // Only one record comes back; the PSID goes to psids, not the record, and the escaped name is
  // read back whole into report_model.
  ASSERT_EQ(ReportLoad::kLoaded, load_discovery_report(path, nullptr, &back, &psids));
  ASSERT_EQ(1u, back.size());  // the skipped function is not reported
  const AdapterRecord& r = back[0];
  EXPECT_EQ(a.tool_address, r.tool_address);
  EXPECT_EQ(text("00fe:fd:1f.7"), r.address);
  EXPECT_EQ(0x15B3, r.vendor_id);
  EXPECT_EQ(0x7a17, r.device_id);
  EXPECT_EQ(0x15B3, r.subsystem_vendor_id);
  EXPECT_EQ(0x3F, r.subsystem_device_id);
  EXPECT_EQ(a.base_mac, r.base_mac);
  EXPECT_EQ(a.offers[0].name, r.report_model);
  EXPECT_EQ(text(""), r.slot);
  EXPECT_EQ(std::vector<std::string>{"VLX0000000001"}, psids);
  EXPECT_EQ((Version{16, 35, 1000}), r.installed);
  EXPECT_EQ(kNicInventoried | kNicSelected, r.flags);
  EXPECT_TRUE(r.offers.empty());
  EXPECT_FALSE(r.psid);
}

TEST_F(ReportFiles, FailedWriteLeavesNoFileAndTheOldReportIntact) {
  two_functions();
  // A directory that does not exist, and a path that is a directory.
  for (std::string path : {dir_ / "missing/report.xml", dir_.path()}) {
    // Both fail with 2 and the listing stays empty: no temporary is left.
    EXPECT_EQ(2, write_report(path)) << path;
  }
  EXPECT_EQ("", dir_.listing());

  // A value the document cannot hold fails the run; the earlier report stays.
  spit(dir_ / "report.xml", "earlier report\n");
  // A control character and a byte that is not UTF-8 make the document fail; the earlier report is
  // untouched and no temporary remains.
  inv_.adapters[0].psid = std::string("VLX\x01\xff", 5);
  EXPECT_EQ(2, write_report(dir_ / "report.xml"));
  EXPECT_EQ("earlier report\n", slurp(dir_ / "report.xml"));
  EXPECT_EQ("report.xml\n", dir_.listing());
}

TEST_F(ReportFiles, ReplacesRegularFilesRefusesPlantedLinksAndWritesDevices) {
  two_functions();
  ASSERT_EQ(0, write_report(dir_ / "report.xml"));
  const std::string report = slurp(dir_ / "report.xml");

  // An existing report is replaced and keeps its mode.
  spit(dir_ / "target.xml", "old\n");
  // The replaced file keeps 0600 rather than the mode a new file would get.
  chmod((dir_ / "target.xml").c_str(), 0600);
  ASSERT_EQ(0, write_report(dir_ / "target.xml"));
  struct stat st;
  ASSERT_EQ(0, stat((dir_ / "target.xml").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(report, slurp(dir_ / "target.xml"));

  // A link in the last component is never followed: nothing is written.
  spit(dir_ / "victim", "keep\n");
  // lstat shows the link is still a link and its target keeps its text.
  ASSERT_EQ(0, symlink("victim", (dir_ / "link.xml").c_str()));
  EXPECT_EQ(2, write_report(dir_ / "link.xml"));
  ASSERT_EQ(0, lstat((dir_ / "link.xml").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("keep\n", slurp(dir_ / "victim"));

  // Another user's file in a directory that others can write is refused.
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 01777));
  spit(dir_ / "planted.xml", "theirs\n");
  ASSERT_EQ(0, chown((dir_ / "planted.xml").c_str(), 65534, 65534));
  EXPECT_EQ(2, write_report(dir_ / "planted.xml"));
  EXPECT_EQ("theirs\n", slurp(dir_ / "planted.xml"));
  // The same file in a directory that only its owner writes is replaced.
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
  EXPECT_EQ(0, write_report(dir_ / "planted.xml"));
  EXPECT_EQ(report, slurp(dir_ / "planted.xml"));

  // A device is written to, never replaced.
  EXPECT_EQ(0, write_report("/dev/null"));
  ASSERT_EQ(0, stat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ("link.xml\nplanted.xml\nreport.xml\ntarget.xml\nvictim\n", dir_.listing());
}

// Hex ids are read in either case, extra attributes are ignored, and the tool address is rebuilt
// from bus, device and function: "0000:03", "00", "1" give "0000:03:00.1".
TEST_F(ReportFiles, ReaderTakesWhatEachDeviceSays) {
  // Two devices; attribute order and extra attributes as the reader sees them.
  spit(dir_ / "r.xml", R"(<?xml version="1.0"?>
<ostrel_rom_discovery version="2.0.0.0"><type value="VELTRIX_NIC"/><devices>
 <device><venid value="15b3"/><devid value="7A17" other="x"/><busnumber value="0000:03"/>
  <devicenumber value="00"/><funcnumber value="1"/>
  <fw_item><type value="ROM"/><firmware_id value="P1"/><active_version value="16.35.2000"/>
   <action value="upgrade-now"/></fw_item></device>
 <device><busnumber value="0000:04"/><devicenumber value="00"/><funcnumber value="0"/>
  <fw_item><type value="OPT"/><firmware_id value="P2"/><active_version value="1.2.3"/>
   <action value="Upgrade"/></fw_item></device>
 <device/>
</devices></ostrel_rom_discovery>
)");
  std::vector<AdapterRecord> recs;
  std::vector<std::string> psids;
  ASSERT_EQ(ReportLoad::kLoaded, load_discovery_report(dir_ / "r.xml", nullptr, &recs, &psids));
  ASSERT_EQ(3u, recs.size());
  // The empty device yields an empty PSID and no tool address.
  EXPECT_EQ((std::vector<std::string>{"P1", "P2", ""}), psids);
  EXPECT_EQ(0x15B3, recs[0].vendor_id);
  EXPECT_EQ(text("0000:03:00.1"), recs[0].tool_address);
  EXPECT_EQ(kNicInventoried | kNicSelected, recs[0].flags);  // "upgrade-now" marks
  EXPECT_EQ(16u, recs[0].installed.major);
  EXPECT_EQ(text("0000:04:00.0"), recs[1].tool_address);
  EXPECT_EQ(0, recs[1].flags);  // "Upgrade" does not mark; "OPT" is no ROM version
  EXPECT_EQ(0u, recs[1].installed.major);
  EXPECT_FALSE(recs[2].tool_address);
  // action_marks_flash matches the lower-case words anywhere in the value, so "upgrade-now" and
  // "xupgradex" mark while "Upgrade" and "REWRITE" do not.
  for (const char* a : {"upgrade", "rewrite", "downgrade", "xupgradex"}) EXPECT_TRUE(action_marks_flash(a)) << a;
  for (const char* a : {"Upgrade", "Nothing", "", "REWRITE", "down grade"}) EXPECT_FALSE(action_marks_flash(a)) << a;
}

TEST_F(ReportFiles, BrokenOrHostileReportsAreRefused) {
  std::vector<AdapterRecord> recs;
  std::vector<std::string> psids;
  // A missing file gives kOpenFailed, apart from kParseFailed for bad content.
  EXPECT_EQ(ReportLoad::kOpenFailed, load_discovery_report(dir_ / "none.xml", nullptr, &recs, &psids));

  std::string many = "<r><devices>";
  // The loop runs kMaxReportDevices + 1 times, one device over the bound.
  for (int i = 0; i <= kMaxReportDevices; ++i) many += "<device><busnumber value=\"0000:03\"/></device>";
  many += "</devices></r>";
  // Each of the five levels repeats the one below twenty times, so f would expand to 20^5 =
  // 3,200,000 copies of a's text.
  const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">]>
<r><devices><device><firmware_id value="&f;"/></device></devices></r>
)";
  // An external entity naming a file must be refused, not read.
  const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<r><devices><device><firmware_id value="&x;"/></device></devices></r>
)";
  const std::string cases[] = {
      "",
      "<r><devices><device><busnumber value=\"0000:03\"/></device>",  // truncated
      "<r><devices><device></devices></r>",                          // not well-formed
      many,
      bomb,
      external,
  };
  for (const auto& content : cases) {
    spit(dir_ / "r.xml", content);
    EXPECT_EQ(ReportLoad::kParseFailed, load_discovery_report(dir_ / "r.xml", nullptr, &recs, &psids))
        << content.substr(0, 60);
  }

  // Just within the bound, and values far beyond the old fixed buffers, are read in full.
  std::string big_psid(5000, 'P');
  // Exactly kMaxReportDevices devices load, each with a 5000-byte firmware id read in full.
  std::string most = "<r><devices>";
  for (int i = 0; i < kMaxReportDevices; ++i)
    most += "<device><fw_item><firmware_id value=\"" + big_psid + "\"/></fw_item></device>";
  most += "</devices></r>";
  spit(dir_ / "r.xml", most);
  ASSERT_EQ(ReportLoad::kLoaded, load_discovery_report(dir_ / "r.xml", nullptr, &recs, &psids));
  EXPECT_EQ(static_cast<size_t>(kMaxReportDevices), recs.size());
  EXPECT_EQ(big_psid, psids.back());
}

// The image-lookup program, replaced by a script in a scratch package directory.
class ImageLookup : public ::testing::Test {
 protected:
  // Writes an executable shell script under the program's name; tests enter dir_ with InDir before
  // the lookup runs it.
  void program(const std::string& body) {
    spit(dir_ / "getvltxinfo", "#!/bin/sh\n" + body + "\n");
    chmod((dir_ / "getvltxinfo").c_str(), 0755);
  }
  ScratchDir dir_;
  RunContext ctx_;
};

// Status 0 with an image replaces it; "srv1" alone clears it; "0" gives 1 and a failing program
// its own status, both keeping the old name. The program gets "imgfile" and the address as
// arguments.
TEST_F(ImageLookup, AnswersAndFailures) {
  const struct {
    const char* program;
    int result;
    const char* image;  // nullptr: absent
  } cases[] = {
      {"echo 'srv1#fw_image.bin'", 0, "fw_image.bin"},
      {"printf 'srv1#fw_image.bin 2\\nmore\\n'", 0, "fw_image.bin"},
      {"printf 'srv1#fw_image.bin\\r\\n'", 0, "fw_image.bin"},
      {"echo 0", 1, "Pellam.bin"},
      {"echo srv1", 0, nullptr},
      {"exit 3", 3, "Pellam.bin"},
      {"[ \"$1 $2\" = 'imgfile 0000:03:00.0' ] && echo 'a#args.bin'", 0, "args.bin"},
  };
  InDir in(dir_.path());
  for (const auto& c : cases) {
    program(c.program);
    AdapterRecord n;
    n.tool_address = "0000:03:00.0";
    text image = "Pellam.bin";
    std::string server;
    EXPECT_EQ(c.result, look_up_image_name(ctx_, n, &image, &server)) << c.program;
    EXPECT_EQ(c.image ? text(c.image) : text(), image) << c.program;
    EXPECT_EQ("getvltxinfo\n", dir_.listing()) << c.program;  // answer file removed
  }
  unlink("getvltxinfo");
  AdapterRecord n;
  n.tool_address = "0000:03:00.0";
  text image;
  // With the script gone the result is 127, the shell's status for a command not found; a null
  // server is accepted.
  EXPECT_EQ(127, look_up_image_name(ctx_, n, &image, nullptr));  // the program is missing
  EXPECT_EQ("", dir_.listing());
}

TEST_F(ImageLookup, AddressThatIsNoPciAddressNeverReachesTheShell) {
  InDir in(dir_.path());
  program("touch ran");
  AdapterRecord n;
  n.tool_address = "0000:03;touch x";
  text image = "Pellam.bin";
  // The address is refused with 2 before any run: no "ran" file appears and the image keeps its
  // old name.
  EXPECT_EQ(2, look_up_image_name(ctx_, n, &image, nullptr));
  EXPECT_EQ(text("Pellam.bin"), image);
  EXPECT_EQ("getvltxinfo\n", dir_.listing());
}

}  // namespace
