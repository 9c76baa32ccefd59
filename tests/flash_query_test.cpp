// Cutting values out of query output, the sysfs identifier reader and the version parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "flash_query.h"

namespace {

// One row of the table: the query output handed to cut_query_value, the pattern to look for, the
// expected return code, and the expected value when the code is 0. A null value with code 0 means
// only the length is checked.
struct CutCase {
  const char* what;
  std::string output;
  const char* pattern;
  int rc;
  const char* value;  // expected value when rc is 0
};

// The expected values show the rule. The pattern matches ignoring case anywhere in a line. The
// value is then cut from the line's start, skipping the pattern's length plus one, with spaces
// removed. For example, "xxPSID: AB12" skips the five characters "xxPSI" and leaves "D: AB12",
// which becomes "D:AB12".
TEST(CutQueryValue, TableOfOutputs) {
  const CutCase cases[] = {
      {"plain line", "FW Version:            16.35.2000\n", "FW Version", 0, "16.35.2000"},
      {"later line", "Image type: VXB2\nPSID:   VLX0000000001\nBase MAC: x\n", "PSID", 0, "VLX0000000001"},
      {"pattern case ignored", "psid:   VLX1\n", "PSID", 0, "VLX1"},
      {"pattern anywhere, value from line start", "xxPSID: AB12\n", "PSID", 0, "D:AB12"},
      {"spaces squeezed out, tab kept", "Base MAC:  02:5e:a7:00:00:01   guid\tx\n", "Base MAC", 0,
       "02:5e:a7:00:00:01guid\tx"},
      {"only spaces and line feed: empty value", "PSID:      \n", "PSID", 0, ""},
      {"first matching line wins", "PSID: ONE\nPSID: TWO\n", "PSID", 0, "ONE"},
      {"last line without line feed keeps its last character", "FW Version: 2.42.5000", "FW Version", 0,
       "2.42.5000"},
      {"no matching line", "Image type: VXB2\n", "PSID", 1, nullptr},
      {"empty output", "", "PSID", 1, nullptr},
      {"match without line feed and no value", "PSID:   ", "PSID", 1, nullptr},
      {"line shorter than pattern plus separator", "PSID", "PSID", 1, nullptr},
      {"NUL ends the line's text", std::string("PSID: AB\0CD\n", 12), "PSID", 0, "AB"},
      {"pattern only after a NUL does not match", std::string("x\0PSID: AB\n", 11), "PSID", 1, nullptr},
      {"carriage return stays", "PSID: AB\r\n", "PSID", 0, "AB\r"},
      {"very long line", "PSID: " + std::string(100000, 'A') + "\n", "PSID", 0, nullptr},
  };
  // The value starts as "untouched" so that every failing case also proves the output string is
  // never written.
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string value = "untouched";
    EXPECT_EQ(c.rc, cut_query_value(c.output, c.pattern, &value));
    // Only the 100000-character case has a null value, so the final branch checks its length
    // alone.
    if (c.rc != 0) EXPECT_EQ("untouched", value);
    else if (c.value) EXPECT_EQ(c.value, value);
    else EXPECT_EQ(100000u, value.size());
  }
}

// The first argument chooses the tool: 0 selects ./nic_fw/vxtflint and 1 selects /usr/bin/flint.
// The address follows -d, and stderr is merged into the captured output.
TEST(QueryCommand, ToolFollowsSecureBootResult) {
  EXPECT_EQ("./nic_fw/vxtflint -d 0000:03:00.0 q 2>&1", query_command(0, "0000:03:00.0"));
  EXPECT_EQ("/usr/bin/flint -d 0000:03:00.0 q 2>&1", query_command(1, "0000:03:00.0"));
}

// A text and the three numbers parse_versions is expected to give for it.
struct VersionCase {
  const char* text;
  uint32_t maj, min, rel;
};

// Missing parts come out as 0 and parts past the third are ignored. Values too large for 32 bits
// give 4294967295, and so does "-1". A leading space or '+' is accepted, and non-digits after a
// number are ignored. Text with no digits gives zeros.
TEST(ParseVersions, TableOfTexts) {
  const VersionCase cases[] = {
      {"2.42.5000", 2, 42, 5000},
      {"16.35.2000", 16, 35, 2000},
      {"16", 16, 0, 0},
      {"", 0, 0, 0},
      {"1.2.3.4", 1, 2, 3},
      {"1..5", 1, 0, 5},
      {"100.100.10000", 100, 100, 10000},
      {"4294967295.0.1", 4294967295u, 0, 1},
      {"99999999999999999999.1.1", 4294967295u, 1, 1},
      {" 7.+8.9abc", 7, 8, 9},
      {"-1.0.0", 4294967295u, 0, 0},
      {"a.b.c", 0, 0, 0},
      {"16.35.2000\n", 16, 35, 2000},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The outputs start at 11 so each check proves the output was written, including the zeros for
    // missing parts.
    uint32_t maj = 11, min = 11, rel = 11;
    // Every text in the table counts as success, even empty or non-numeric ones.
    EXPECT_EQ(0, parse_versions(c.text, &maj, &min, &rel));
    EXPECT_EQ(c.maj, maj);
    EXPECT_EQ(c.min, min);
    EXPECT_EQ(c.rel, rel);
  }
}

// Builds a fake sysfs tree in a fresh temporary directory, with one subdirectory per PCI address
// holding the vendor, device and subsystem files. get_pci_info_at is pointed at root_ instead of
// the real sysfs.
class PciInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/quillex-sysfs.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A null sdev leaves subsystem_device uncreated, which exercises the missing-file path.
  void write_ids(const std::string& addr, const char* ven, const char* dev, const char* sven, const char* sdev) {
    const std::string dir = root_ + "/" + addr;
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/vendor") << ven;
    std::ofstream(dir + "/device") << dev;
    std::ofstream(dir + "/subsystem_vendor") << sven;
    if (sdev) std::ofstream(dir + "/subsystem_device") << sdev;
  }
  std::string root_;
};

// The values read as hexadecimal with a 0x prefix, in either letter case. Unparsable text gives 0
// without making the call fail.
TEST_F(PciInfo, ReadsFourHexIdentifiers) {
  write_ids("0000:03:00.0", "0x15b3\n", "0x7a17\n", "0x15B3\n", "junk\n");
  int32_t v = -1, d = -1, sv = -1, sd = -1;
  ASSERT_EQ(0, get_pci_info_at(root_, "0000:03:00.0", &v, &d, &sv, &sd));
  EXPECT_EQ(0x15B3, v);
  EXPECT_EQ(0x7a17, d);
  EXPECT_EQ(0x15B3, sv);
  EXPECT_EQ(0, sd);  // not a hexadecimal number
}

// Only subsystem_device is missing, yet v also stays -1. So no output is written unless all four
// files are read. errno 2 is "no such file".
TEST_F(PciInfo, MissingFileOrAddressLeavesOutputsAlone) {
  write_ids("0000:03:00.0", "0x15b3\n", "0x7a17\n", "0x15b3\n", nullptr);
  int32_t v = -1, d = -1, sv = -1, sd = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, get_pci_info_at(root_, "0000:03:00.0", &v, &d, &sv, &sd));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("ERROR: could not open " + root_ + "/0000:03:00.0/subsystem_device (errno=2), common_utilities,"))
      << err;
  // An empty address also fails and still leaves the outputs alone.
  EXPECT_EQ(1, get_pci_info_at(root_, "", &v, &d, &sv, &sd));
  EXPECT_EQ(-1, v);
  EXPECT_EQ(-1, sd);
}

}  // namespace
