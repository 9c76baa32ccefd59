/*
 * Tests the log-entry formatter and the log writer from event_log.h. The LogEntry fixture pins TZ
 * to UTC around each test so the ctime-style time in an entry is fixed, then restores the caller's
 * zone. The table test shows the entry layout: a padded, bracketed tag, the bracketed time, the
 * text unchanged, and then one added line feed. The writer test checks that entries go to the end
 * of a stream after content already there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "event_log.h"

namespace {

// Entries are formatted in local time: pin the zone for the duration of a test.
class LogEntry : public ::testing::Test {
 protected:
  // tzset is needed after setenv so that local-time conversion picks up the new zone within this
  // process.
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // The value is copied because a later setenv may overwrite the string getenv returned.
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // Unsetting, rather than restoring some value, keeps "TZ was never set" distinct for later
    // tests.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

constexpr time_t kSunDec6 = 1796521696;   // Sun Dec  6 01:48:16 2026 UTC
constexpr time_t kSunMar15 = 1773565507;  // Sun Mar 15 09:05:07 2026 UTC

TEST_F(LogEntry, IsTagBracketedCtimeAndTextVerbatim) {
  struct Case {
    const char* tag;
    time_t when;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {kTagInfo, kSunDec6, "MAC 025ea7a10300 Upgrade SUCCESS\n",
       "[INFO]      [Sun Dec  6 01:48:16 2026] MAC 025ea7a10300 Upgrade SUCCESS\n\n"},
      {kTagWarning, kSunMar15, "w",
       "[WARNING]   [Sun Mar 15 09:05:07 2026] w\n"},
      // A "%" is text, not a format directive.
      {kTagError, kSunDec6, "100% done %s %d\n",
       "[ERROR]     [Sun Dec  6 01:48:16 2026] 100% done %s %d\n\n"},
      // A leading line feed puts the text on the line after the tag and the time.
      {kTagInfo, kSunDec6, "\nThe Firmware Upgrade will take several minutes.\n",
       "[INFO]      [Sun Dec  6 01:48:16 2026] \nThe Firmware Upgrade will take several minutes.\n\n"},
      {kTagError, kSunDec6, "", "[ERROR]     [Sun Dec  6 01:48:16 2026] \n"},
  };
  // Streaming c.text names the failing row, since the rows share tags and times.
  for (const auto& c : cases) EXPECT_EQ(c.expected, format_log_entry(c.tag, c.when, c.text)) << c.text;
}

TEST_F(LogEntry, KeepsLongTextWhole) {
  // At 6000 characters, the expected entry shows the text is not cut short anywhere on its way
  // into the entry.
  std::string text(6000, 'x');
  std::string entry = format_log_entry(kTagInfo, kSunDec6, text);
  EXPECT_EQ("[INFO]      [Sun Dec  6 01:48:16 2026] " + text + "\n", entry);
}

// The writes leave the position at the end, so the stream is rewound first; fread is called until
// it returns 0.
std::string read_stream(FILE* f) {
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// This test has no fixture, so the zone is not pinned; it checks only the tags, the text and the
// order, never the time.
TEST(LogWriter, AppendsEntriesInCallOrderAfterEarlierContent) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  fputs("earlier run\n", f);
  log_veltrix_event(f, kTagInfo, "first %d\n");
  log_veltrix_event(f, kTagError, "\nsecond\n");
  std::string all = read_stream(f);
  fclose(f);

  // Position 0 proves the earlier content survives and the first entry follows it directly.
  ASSERT_EQ(0u, all.find("earlier run\n[INFO]      ["));
  size_t first = all.find("] first %d\n\n");
  size_t second = all.find("[ERROR]     [");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  EXPECT_LT(first, second);
  // The second entry must end the stream: it is found at the stream's size minus its own length.
  EXPECT_EQ(all.size() - std::string("] \nsecond\n\n").size(), all.find("] \nsecond\n\n"));
}

}  // namespace
