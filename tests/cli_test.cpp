/*
 * Checks two command-line steps: which option bitmasks reject_option_set accepts and which Mode
 * select_mode picks for each, and how verify_cmd_line_options rewrites slash forms, picks the
 * report path and classifies an argument list as parse, reject or ignore. The second test builds a
 * real argv from owned strings, so any rewrite the function makes through argv can be read back
 * after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "options.h"

namespace {
// One bitmask of kOpt flags, with the rejection and the mode expected for it.
struct OptionSetCase {
  int32_t flags;
  bool rejected;
  Mode mode;
};

TEST(OptionSet, AcceptsExactlyTheTenSupportedSets) {
  const OptionSetCase cases[] = {
      {0, false, Mode::Update},
      {kOptCurrent, false, Mode::Current},
      {kOptDiscover, false, Mode::Discover},
      {kOptUpdateReport, false, Mode::UpdateFromReport},
      {kOptUpdateReport | kOptSilent, false, Mode::UpdateFromReport},
      {kOptSilent, false, Mode::Update},
      {kOptForce, false, Mode::Update},
      {kOptPlain, false, Mode::Update},
      {kOptAssumeYes, false, Mode::Update},
      {kOptSilent | kOptForce, false, Mode::Update},
  };
  for (const auto& c : cases) {
    // The flags go into the failure message in hex, so a failing bitmask can be matched to its
    // kOpt bits.
    EXPECT_EQ(c.rejected, reject_option_set(c.flags) != 0) << std::hex << c.flags;
    EXPECT_EQ(c.mode, select_mode(c.flags)) << std::hex << c.flags;
  }
  int accepted = 0;
  // Tries every bitmask below 0x80. With exactly 10 accepted, the ten cases above are the whole
  // accepted set, and every other combination in that range must be rejected.
  for (int32_t f = 0; f < 0x80; ++f) accepted += reject_option_set(f) == 0;
  EXPECT_EQ(10, accepted);
}
// rewritten and report are compared only when result is kArgsParse.
struct NormaliseCase {
  std::vector<std::string> args;       // after the program name
  int result;
  std::vector<std::string> rewritten;  // the arguments afterwards (when parsed on)
  std::string report;                  // the report path afterwards
};

TEST(Normalise, RewritesSlashFormsAndPicksTheReportPath) {
  const NormaliseCase cases[] = {
      {{}, kArgsParse, {}, ""},
      {{"/d"}, kArgsParse, {"-d"}, "nicdiscovery.xml"},
      {{"/u"}, kArgsParse, {"-u"}, "nicdiscovery.xml"},
      {{"/s"}, kArgsParse, {"-s"}, "nicdiscovery.xml"},
      {{"/F"}, kArgsParse, {"-F"}, "nicdiscovery.xml"},
      {{"-ureport.xml"}, kArgsParse, {"-ureport.xml"}, "nicdiscovery.xml"},
      {{"a-b"}, kArgsParse, {"a-b"}, "nicdiscovery.xml"},
      {{"/d", "out.xml"}, kArgsParse, {"-d", "out.xml"}, "out.xml"},
      {{"/s", "/F"}, kArgsParse, {"-s", "-F"}, "-F"},
      {{"-d", "/d"}, kArgsParse, {"-d", "/d"}, "/d"},
      {{"-u", std::string(4095, 'r')}, kArgsParse, {"-u", std::string(4095, 'r')}, std::string(4095, 'r')},
      {{"-u", std::string(4096, 'r')}, kArgsReject, {}, ""},
      {{"/F", "/s"}, kArgsReject, {}, ""},
      {{"/c"}, kArgsReject, {}, ""},
      {{"-"}, kArgsReject, {}, ""},
      {{"x", "-d"}, kArgsReject, {}, ""},
      {{"eth0", "-bootenable", "rom"}, kArgsIgnore, {}, ""},
      {{"veth0", "-bootenable", "iscsi"}, kArgsIgnore, {}, ""},
      {{"eth0", "-bootenable", "disabled"}, kArgsIgnore, {}, ""},
      {{"eth0", "-bootenable", "Rom"}, kArgsReject, {}, ""},
      {{"ib0", "-bootenable", "rom"}, kArgsReject, {}, ""},
      {{"eth0", "bootenable", "rom"}, kArgsReject, {}, ""},
      {{"-s", "-c", "-d", "-u"}, kArgsReject, {}, ""},
  };
  for (const auto& c : cases) {
    // argv points into store's strings, so store must not grow once the pointers are taken. The
    // trailing nullptr keeps argv[argc] null, as in a real main.
    std::vector<std::string> store{"quillex"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string report;
    int result = verify_cmd_line_options(static_cast<int>(store.size()), argv.data(), &report);
    // A case is named by its first 20 characters only, so the 4095- and 4096-character paths do
    // not flood the failure output.
    std::string trace = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
    EXPECT_EQ(c.result, result) << trace;
    if (c.result != kArgsParse) continue;
    EXPECT_EQ(c.report, report) << trace;
    // Compares the entries between the program name and the terminator, read back through argv
    // after the call.
    EXPECT_EQ(c.rewritten, std::vector<std::string>(argv.begin() + 1, argv.end() - 1)) << trace;
  }
}
}  // namespace
