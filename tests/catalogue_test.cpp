// The catalogue reader: matching rules, carry-over of attributes, errors, bounds, and
// that one reading per session gives the entries of fresh reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue.h"
#include "event_log.h"
#include "run_outcomes.h"
#include "text.h"

namespace {

// The adapter's vendor, device and PSID fields match the `venid`, `devid` and `PSID` values the
// catalogues below use; its subsystem device id is passed separately as `subdev`.
constexpr char kKey[] = "15B3-7A17-15B3-7A06-VLX0000000001";  // the adapter under test

// What a run reads the catalogue with: the catalogue itself, its event log, its results.
struct Session {
  // Built on `kCatalogueFile`, the path the failure message below gives as `nic_fw/NICFWData.xml`;
  // the fixture's chdir makes that path fall inside the test's temporary directory.
  Catalogue catalogue{kCatalogueFile};
  // Left unopened here; `read` opens it the first time a session is used, so a shared session
  // keeps one log across several reads.
  EventLog log;
  RunResults results;
};

std::string doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<NICFW>\n" + body + "</NICFW>\n"; }

// Each test runs in its own temporary directory holding an empty `nic_fw` folder, so the catalogue
// and `vxtflint.log` never outlive or leak between tests.
class CatalogueReading : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array, not a literal.
    char tmpl[] = "/tmp/quillex-catalogue.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(0, chdir(dir_.c_str()));
    ASSERT_EQ(0, mkdir("nic_fw", 0755));
  }
  void TearDown() override {
    // The old directory is restored first so the temporary one is not the working directory while
    // it is removed; the error_code overload keeps a failed removal from throwing.
    EXPECT_EQ(0, chdir(old_cwd_.c_str()));
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  void write_catalogue(const std::string& text) { std::ofstream("nic_fw/NICFWData.xml") << text; }

  // Reads for an adapter whose subsystem device id is `subdev`: a fresh read, or one in
  // the run `shared` (whose catalogue is read once), checking the result.
  std::vector<CatalogueEntry> read(const std::string& key = kKey, int32_t subdev = 0x7A06, Session* shared = nullptr) {
    std::vector<CatalogueEntry> found;
    Session fresh;
    Session& run = shared ? *shared : fresh;
    // `get()` being null means this session's log is not open yet; an empty optional from `open`
    // means it opened.
    if (!run.log.get()) {
      EXPECT_FALSE(run.log.open(__LINE__).has_value());
    }
    const CatalogueLookup rc = find_catalogue_entries(run.catalogue, run.log, run.results, key, 0x15B3, subdev, &found);
    // A successful read must report `kFound` exactly when entries came back, so any `kUnreadable`
    // here fails the test.
    EXPECT_EQ(found.empty() ? CatalogueLookup::kNone : CatalogueLookup::kFound, rc);
    return found;
  }
  // A missing log file yields an empty string rather than an error.
  std::string log_text() {
    std::ifstream in("vxtflint.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, old_cwd_;
};

std::vector<std::string> roms(const std::vector<CatalogueEntry>& found) {
  std::vector<std::string> r;
  for (const auto& e : found) r.push_back(e.rom.value_or("<none>"));
  return r;
}

using Roms = std::vector<std::string>;

// Each case rewrites the whole catalogue and reads with a fresh session. Attributes are taken in
// document order, and the cases show that `subdevid` is where an element's fit is decided: PSID
// and subvenid are carried over from earlier elements, and attributes after it are read only when
// the element fitted.
TEST_F(CatalogueReading, MatchingRules) {
  struct Case {
    const char* what;
    std::string body;
    Roms expected;
  };
  const Case cases[] = {
      {"several fitting entries in document order",
       R"(<F name="A" venid="15B3" devid="7A17" subvenid="15B3" PSID="VLX0000000001" subdevid="7A06" rom="2.42.5000" fwFile="a.bin"/>
<F name="A" venid="15B3" devid="7A17" subvenid="15B3" PSID="VLX0000000001" subdevid="7A06" rom="2.40.7000" fwFile="b.bin"/>
)",
       {"2.42.5000", "2.40.7000"}},
      {"catalogue subsystem identifiers take no part",
       R"(<F name="A" venid="15B3" devid="7A17" subvenid="1590" PSID="VLX0000000001" subdevid="7AF3" rom="1.1.1" fwFile="a.bin"/>
)",
       {"1.1.1"}},
      {"lower-case hexadecimal never fits",
       R"(<F name="A" venid="15B3" devid="7A17" subvenid="15B3" PSID="VLX0000000001" subdevid="7A06" rom="1.0.0"/>
<F name="A" venid="15b3" devid="7A17" subvenid="15B3" PSID="VLX0000000001" subdevid="7A06" rom="2.0.0"/>
)",
       {"1.0.0"}},
      {"0x prefix or a dropped leading digit never fits",
       R"(<F venid="0x15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F venid="15B3" devid="A17" subvenid="x" subdevid="x" rom="2.0.0"/>
)",
       {}},
      {"PSID is compared exactly", R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="vlx0000000001" subdevid="x" rom="1.0.0"/>)",
       {}},
      {"an element without PSID takes the last earlier one",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F name="B" subvenid="x" subdevid="x" rom="2.0.0"/>
)",
       {"1.0.0", "2.0.0"}},
      {"PSID after subdevid of a non-fitting element is never read",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="OTHER" subdevid="x" rom="1.0.0"/>
<F venid="15B3" devid="7A17" subvenid="x" subdevid="x" PSID="VLX0000000001" rom="2.0.0"/>
<F subvenid="x" subdevid="x" rom="3.0.0"/>
)",
       {}},
      {"PSID after subdevid on a fitting element takes effect after it",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F venid="15B3" devid="7A17" subvenid="x" subdevid="x" PSID="OTHER" rom="2.0.0"/>
<F subvenid="x" subdevid="x" rom="3.0.0"/>
)",
       {"1.0.0", "2.0.0"}},
      {"element without subdevid replaces the last entry's rom",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0" fwFile="a.bin"/>
<G rom="9.9.9"/>
)",
       {"9.9.9"}},
      {"rom of a non-fitting element is not read",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F venid="15B3" devid="7A18" subvenid="x" subdevid="x" rom="9.9.9"/>
)",
       {"1.0.0"}},
      {"rom before subdevid goes to the previous entry",
       R"(<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F rom="5.5.5" subvenid="x" subdevid="x"/>
)",
       {"5.5.5", "<none>"}},
      {"rom before any fitting entry is ignored",
       R"(<G rom="5.5.5" fwFile="z.bin"/>
<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x"/>
)",
       {"<none>"}},
      {"no subvenid seen yet: never fits", R"(<F venid="15B3" devid="7A17" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>)",
       {}},
      {"subvenid after a non-fitting subdevid is never read",
       R"(<F venid="15B3" devid="7A17" PSID="VLX0000000001" subdevid="x" subvenid="x" rom="1.0.0"/>
<F subdevid="x" rom="2.0.0"/>
)",
       {}},
      {"nested elements and text are read for attributes only",
       R"(<Group name="G"><Item venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0">text</Item></Group>)",
       {"1.0.0"}},
      {"empty document", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_catalogue(doc(c.body));
    EXPECT_EQ(c.expected, roms(read()));
  }
}

// The catalogue's subvenid 1590 and subdevid 7AF3 are not stored; the entry takes 15B3 and the
// adapter's 0x7A06, written as "7A06". The second element inherits the name but not fwFile.
TEST_F(CatalogueReading, StoredEntryCarriesAdapterSubsystemIdsAndCarriedOverName) {
  write_catalogue(doc(R"(<F name="Adapter A" venid="15B3" devid="7A17" subvenid="1590" PSID="VLX0000000001" subdevid="7AF3" rom="1.2.3" fwFile="a.bin"/>
<F venid="15B3" devid="7A17" subvenid="1590" subdevid="7AF3" rom="1.2.4"/>
)"));
  auto found = read();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("Adapter A", found[0].name.value_or(""));
  EXPECT_EQ("15B3", found[0].vendor_id.value_or(""));
  EXPECT_EQ("7A17", found[0].device_id.value_or(""));
  EXPECT_EQ("15B3", found[0].subsystem_vendor_id.value_or(""));
  EXPECT_EQ("7A06", found[0].subsystem_device_id.value_or(""));
  EXPECT_EQ("VLX0000000001", found[0].psid.value_or(""));
  EXPECT_EQ("a.bin", found[0].image.value_or(""));
  EXPECT_EQ("Adapter A", found[1].name.value_or(""));
  EXPECT_FALSE(found[1].image.has_value());
}

// The third entry breaks off inside its rom value, so only the two complete entries before it are
// returned.
TEST_F(CatalogueReading, DocumentBreakingOffKeepsEntriesBeforeTheError) {
  write_catalogue(R"(<?xml version="1.0"?>
<NICFW>
<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0"/>
<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="2.0.0"/>
<F venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="3.0.)");
  // The captured text is thrown away at the end; capturing only keeps libxml2's message off the
  // test output.
  testing::internal::CaptureStderr();  // libxml2 reports the error itself
  EXPECT_EQ((Roms{"1.0.0", "2.0.0"}), roms(read()));
  testing::internal::GetCapturedStderr();
}

// A catalogue read only in part, or without a single entry: one warning in the log and
// one gap of the run, however often it is read; nothing for a whole one.
TEST_F(CatalogueReading, ProblemOfTheWholeCatalogueLoggedOnceAndNotedAsAGap) {
  // The entry has no rom, because these cases check only the warning and the gap, not the entries.
  const std::string entry = "<F venid=\"15B3\" devid=\"7A17\" subvenid=\"x\" PSID=\"VLX0000000001\" subdevid=\"x\"/>\n";
  const struct {
    std::string text, problem;
  } cases[] = {
      {doc(entry + "<F venid=\"15B3\" <broken/>\n" + entry),
       "the catalogue could not be read past line 4: Couldn't find end of Start Tag F; offers after that point are "
       "unknown"},
      {doc(entry + entry).substr(0, 60),
       "the catalogue could not be read past line 3: Couldn't find end of Start Tag F; offers after that "
       "point are unknown"},
      {"", "the catalogue nic_fw/NICFWData.xml holds no entries; nothing is offered"},
      {doc("<comment>no entry here</comment>\n"),
       "the catalogue nic_fw/NICFWData.xml holds no entries; nothing is offered"},
      {doc(entry), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_catalogue(c.text);
    // The log is deleted and a new session is made for each case, so warnings and gaps from
    // earlier cases cannot be counted.
    std::remove("vxtflint.log");
    Session run;
    testing::internal::CaptureStderr();  // libxml2 reports the error itself
    read(kKey, 0x7A06, &run);
    // A second adapter in the same session must not add a second gap or a second warning for the
    // same catalogue problem.
    read("15B3-7A17-15B3-7A06-VLX0000000002", 0x7A06, &run);  // a second pass
    testing::internal::GetCapturedStderr();
    const std::string log = log_text();
    if (c.problem.empty()) {
      EXPECT_EQ(std::vector<std::string>{}, run.results.gaps());
      EXPECT_EQ(std::string::npos, log.find("[WARNING]")) << log;
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{c.problem}, run.results.gaps());
    const size_t at = log.find("[WARNING]   [");
    EXPECT_NE(std::string::npos, at) << log;
    // The first and last "[WARNING]" being at the same offset means there is exactly one.
    EXPECT_EQ(at, log.rfind("[WARNING]")) << log;
    EXPECT_NE(std::string::npos, log.find("] " + c.problem + "\n")) << log;
  }
}

// Only the first `kMaxImages` fitting entries are kept, so the last one kept has rom
// "1.0.(kMaxImages-1)". The three left over are reported once by count.
TEST_F(CatalogueReading, MoreFittingEntriesThanOfferedAreLeftOutWithOneWarning) {
  std::string body;
  for (int i = 0; i < kMaxImages + 3; ++i)
    body += "<F venid=\"15B3\" devid=\"7A17\" subvenid=\"x\" PSID=\"VLX0000000001\" subdevid=\"x\" rom=\"1.0." +
            std::to_string(i) + "\"/>\n";
  // The trailing `<G>` would replace the rom of the last fitting entry, which was dropped; the
  // kept last entry must stay unchanged.
  body += "<G rom=\"9.9.9\"/>\n";  // would go to a dropped entry
  write_catalogue(doc(body));
  auto found = read();
  ASSERT_EQ(static_cast<size_t>(kMaxImages), found.size());
  EXPECT_EQ("1.0.49", found.back().rom.value_or(""));
  const std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("[WARNING]   [")) << log;
  EXPECT_NE(std::string::npos, log.find("For 15B3-7A17-15B3-7A06-VLX0000000001 3 more firmware entries fit")) << log;
  EXPECT_EQ(log.find("[WARNING]"), log.rfind("[WARNING]"));
}

// No catalogue is written, so the lookup fails as `kUnreadable`, with a run failure and an ERROR
// line instead of a gap.
TEST_F(CatalogueReading, MissingCatalogueEndsTheRunWithItsLogLine) {
  Session run;
  ASSERT_FALSE(run.log.open(__LINE__).has_value());
  std::vector<CatalogueEntry> found;
  EXPECT_EQ(CatalogueLookup::kUnreadable,
            find_catalogue_entries(run.catalogue, run.log, run.results, kKey, 0x15B3, 6, &found));
  EXPECT_EQ("catalogue nic_fw/NICFWData.xml could not be opened", run.results.failure());
  EXPECT_NE(std::string::npos, log_text().find("[ERROR]     [")) << log_text();
  EXPECT_NE(std::string::npos, log_text().find("] Unable to open nic_fw/NICFWData.xml\n")) << log_text();
}

// A catalogue full of carry-over traps, read for several adapters: a session's single
// reading must give every adapter what a fresh read gives it.
TEST_F(CatalogueReading, SessionGivesTheEntriesOfFreshReads) {
  write_catalogue(doc(R"(<G rom="0.0.1"/>
<F name="A" venid="15B3" devid="7A17" subvenid="x" PSID="VLX0000000001" subdevid="x" rom="1.0.0" fwFile="a"/>
<F venid="15B3" devid="7A17" subvenid="x" subdevid="x" PSID="VLX0000000002" name="B" rom="1.0.1" fwFile="b"/>
<F subvenid="x" subdevid="x" rom="1.0.2"/>
<G rom="1.0.3" fwFile="c"/>
<F venid="15B3" devid="7A19" subvenid="x" PSID="VLX0000000002" subdevid="x" rom="2.0.0" name="D"/>
<F subvenid="x" subdevid="x" rom="2.0.1"/>
<F name="C" venid="15B3" devid="7A1B" subvenid="x" PSID="VLX0000000003" subdevid="x" rom="3.0.0"/>
<F venid="15b3" subvenid="x" subdevid="x" rom="3.0.1"/>
)"));
  const std::vector<std::pair<std::string, int32_t>> adapters = {
      {"15B3-7A17-15B3-7A06-VLX0000000001", 0x7A06}, {"15B3-7A17-15B3-7A07-VLX0000000002", 0x7A07},
      {"15B3-7A19-15B3-7A06-VLX0000000002", 0x7A06}, {"15B3-7A1B-15B3-7A06-VLX0000000003", 0x7A06},
      {"15B3-7A17-15B3-7A06-VLX0000000009", 0x7A06}};
  auto same = [](const std::vector<CatalogueEntry>& a, const std::vector<CatalogueEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto& x = a[i];
      const auto& y = b[i];
      if (x.name != y.name || x.vendor_id != y.vendor_id || x.device_id != y.device_id ||
          x.subsystem_vendor_id != y.subsystem_vendor_id || x.subsystem_device_id != y.subsystem_device_id ||
          x.rom != y.rom || x.image != y.image || x.psid != y.psid)
        return false;
    }
    return true;
  };
  std::vector<std::vector<CatalogueEntry>> fresh;
  // Trace for adapter 0: the leading `<G>` rom goes nowhere. A gives 1.0.0. The third element fits
  // through the carried PSID 001 and then switches PSID to 002, so the fourth element no longer
  // fits. The `<G>` rom 1.0.3 then replaces the third element's rom 1.0.1.
  for (const auto& [key, subdev] : adapters) fresh.push_back(read(key, subdev));
  // The PSID and name after "subdevid" of the second element are read only for the
  // adapter that element fits.
  EXPECT_EQ((Roms{"1.0.0", "1.0.3"}), roms(fresh[0]));
  // At the third element's `subdevid` the carried PSID is still 001, and its PSID 002 is never
  // read for this adapter, so nothing fits.
  EXPECT_TRUE(fresh[1].empty());
  EXPECT_EQ((Roms{"2.0.0", "2.0.1"}), roms(fresh[2]));
  // Name "B" comes after `subdevid` on an element this adapter does not fit, so the carried name
  // is still "A" when element D fits; "D" is read afterwards and passes to the next element.
  EXPECT_EQ("A", fresh[2][0].name.value_or(""));
  EXPECT_EQ("D", fresh[2][1].name.value_or(""));
  EXPECT_EQ((Roms{"3.0.0"}), roms(fresh[3]));
  // No element carries PSID 009, so this adapter gets no entries.
  EXPECT_TRUE(fresh[4].empty());

  // The run reads the catalogue once for all its adapters, then matches from that pass.
  Session run;
  std::vector<CatalogueKey> keys;
  // The subsystem device id is formatted as four upper-case hex digits, for example 0x7A07 becomes
  // "7A07", the same form the catalogue compares exactly.
  for (const auto& [key, subdev] : adapters) keys.push_back(CatalogueKey{key, "15B3", strformat("%04X", subdev)});
  ASSERT_TRUE(run.catalogue.prepare(keys, kMaxImages));
  // With the file gone, a fresh read would fail, so these reads can only succeed from the single
  // prepared pass.
  std::remove("nic_fw/NICFWData.xml");
  for (size_t i = 0; i < adapters.size(); ++i) {
    SCOPED_TRACE(adapters[i].first);
    // Each of the eight fields must match in order, not only the roms, so a carried name or image
    // that differs is caught.
    EXPECT_TRUE(same(fresh[i], read(adapters[i].first, adapters[i].second, &run)));
  }
}

}  // namespace
