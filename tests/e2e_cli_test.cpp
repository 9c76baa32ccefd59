// The real binary's start-up on the simulated server: command lines, banner, usage,
// Secure Boot probe, output suppression and the event log's opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sim.h"

namespace {

// Must match byte for byte: UsageOnly cases compare stdout with exactly this text, Unknown cases
// expect it right after the one complaint line, and BannerUsage cases expect it right after the
// probe line.
const std::string kUsage =
    "USAGE: quillex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"
    "\t With no option, interactively upgrade firmware. \n"
    "\t -s  Silently upgrade firmware.\n"
    "\t -y  Assume default repsonse for all prompts.\n"
    "\t -d  Generates NIC Discovery xml file for currently installed version.\n"
    "\t -c  Display currently installed firmware information.\n"
    "\t -h  Display this help menu.\n";
// Width of both banner rules; strip_banner uses it to recognise the opening rule and the closing
// rule.
const std::string kRule(98, '#');
// The probe line that bare_machine's "SecureBoot disabled" answer produces. Accepted cases require
// the text after the banner to begin with it, and AcceptedQuiet cases require no "SecureBoot" at
// all.
const std::string kDisabled = "SecureBoot is disabled.\n";
// Printed when Secure Boot is on but vxt or the system flint is absent; the probe cases that end
// with it expect status 1.
const std::string kToolsMissing =
    "SecureBoot is enabled. vxt and flint tools are not available/installed for firmware flash.\n";

// Splits off the banner: "\n", 98 "#", "\n", two text lines, 98 "#", "\n\n". Returns false
// when `out` does not start with one.
bool strip_banner(const std::string& out, std::string* rest) {
  // head is a newline, the 98 '#' and a newline, 100 characters in all. compare is non-zero when
  // out is shorter, so empty output is rejected here.
  const std::string head = "\n" + kRule + "\n";
  if (out.compare(0, head.size(), head) != 0) return false;
  // l1 ends the first text line. l1 == head.size() would mean an empty line, which is refused, so
  // a bare rule followed by a newline is not taken for a banner.
  size_t l1 = out.find('\n', head.size());
  if (l1 == std::string::npos || l1 == head.size()) return false;
  // The second text line must exist and be non-empty, like the first.
  size_t l2 = out.find('\n', l1 + 1);
  if (l2 == std::string::npos || l2 == l1 + 1) return false;
  // The closing rule and a blank line must follow the second text line. rest gets all that comes
  // after, so output that is only a banner yields an empty rest, which is what BannerOnly checks.
  const std::string tail = kRule + "\n\n";
  if (out.compare(l2 + 1, tail.size(), tail) != 0) return false;
  *rest = out.substr(l2 + 1 + tail.size());
  return true;
}

// Builds the SCOPED_TRACE label. Arguments longer than 40 characters are shown as their length, so
// the 4096-character path appears as "<4096 chars>" in a failure message.
std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + (a.size() > 40 ? "<" + std::to_string(a.size()) + " chars>" : a);
  return s;
}

// A server without any adapter of the vendor: the modes find nothing to do.
sim::Machine bare_machine() {
  // The only function has vendor ids of another vendor and flint_knows false, so no adapter
  // qualifies. mokutil reports disabled, so the probe prints kDisabled without touching vxt or
  // flint.
  sim::Machine m;
  sim::Function intel;
  intel.addr = "0000:01:00.0";
  intel.vendor = intel.subvendor = 0x8086;
  intel.device = 0x1521;
  intel.subdevice = 0x0001;
  intel.flint_knows = false;
  intel.ifnames = {"eno1"};
  m.functions = {intel};
  m.mokutil_line = "SecureBoot disabled";
  return m;
}

// The shape of a run's output for each case; the loop below maps each value to checks on the
// status, the text after the banner and stderr.
enum class Expect {
  UsageOnly,      // rejected before the banner: exactly the usage text, status 1
  Nothing,        // no output at all, status 1
  Unknown,        // "Unknown command line option: ?" and usage, status 1, no banner
  Ignored,        // boot-enable form: no output, status 0
  BannerUsage,    // banner, probe line, usage, status 1
  BannerOnly,     // banner only (probe line and usage suppressed), status 1
  Accepted,       // banner, probe line, then the mode: never the usage text
  AcceptedQuiet,  // banner, then the mode with console text suppressed
};

// err defaults to empty. For UsageOnly, BannerUsage and BannerOnly it is compared whole, so empty
// means nothing on stderr. For Unknown and Nothing it is searched as a substring, which an empty
// err always passes.
struct CliCase {
  std::vector<std::string> args;
  Expect expect;
  std::string err = "";  // stderr: the whole refusal line, or a part of the option parser's complaint
};

// The one line on stderr that says why a command line is refused.
std::string refused(const std::string& why) { return "quillex: " + why + "\n"; }
// n is the argument count quillex saw. For example, {"-s", "-u", "in.xml"} gives "3 arguments
// given; at most two are accepted...".
std::string too_many(int n) {
  return refused(std::to_string(n) +
                 " arguments given; at most two are accepted: the options in one argument (for example -sf) and a "
                 "report path");
}
// a and b follow the order of the refusal message, not of the command line: "-yp" expects "-p and
// -y cannot be combined".
std::string not_combined(const char* a, const char* b) {
  return refused(std::string(a) + " and " + b + " cannot be combined");
}

// All cases run in order on one server, so files written by an earlier case stay in place for
// later ones.
TEST(CommandLine, EveryAcceptedSetAndEveryRejectionRule) {
  // 4096 characters is one over the limit and is refused below; longest_path, at 4095, is
  // accepted, which pins the boundary from both sides.
  const std::string long_path(4096, 'r');
  const std::string longest_path(4095, 'r');
  const CliCase cases[] = {
      // Normalisation: argument count and form.
      {{"a", "b", "c", "d"}, Expect::UsageOnly, too_many(4)},
      {{"-s", "-u", "in.xml"}, Expect::UsageOnly, too_many(3)},
      {{"x"}, Expect::UsageOnly, refused("\"x\" is not an option")},
      {{"/c"}, Expect::UsageOnly, refused("\"/c\" is not an option")},
      {{"-"}, Expect::UsageOnly, refused("\"-\" is not an option")},
      {{"s", "-d"}, Expect::UsageOnly, refused("\"s\" is not an option")},
      {{"/F", "/s"}, Expect::UsageOnly, refused("\"/F\" is not an option")},   // "/F" is only rewritten as the second argument
      {{"-d", long_path}, Expect::UsageOnly, refused("the report path is longer than 4095 characters")},
      // The boot-enable form.
      {{"eth0", "-bootenable", "iscsi"}, Expect::Ignored},
      {{"myeth1", "-bootenable", "rom"}, Expect::Ignored},
      {{"eth0", "-bootenable", "disabled"}, Expect::Ignored},
      {{"eth0", "-bootenable", "on"}, Expect::UsageOnly, too_many(3)},
      {{"em1", "-bootenable", "rom"}, Expect::UsageOnly, too_many(3)},
      {{"eth0", "-bootEnable", "rom"}, Expect::UsageOnly, too_many(3)},
      // The option parser.
      {{"-x"}, Expect::Unknown, "invalid option -- 'x'"},
      {{"-u"}, Expect::Unknown, "option requires an argument -- 'u'"},
      {{"/u"}, Expect::Unknown, "option requires an argument -- 'u'"},
      {{"-s", "-x"}, Expect::Nothing, "invalid option -- 'x'"},
      {{"-h"}, Expect::UsageOnly},
      {{"-h", "-s"}, Expect::UsageOnly},
      {{"-s", "-h"}, Expect::Nothing},
      {{"-ch"}, Expect::UsageOnly},
      // Combination rules, after banner and probe.
      {{"-c", "-s"}, Expect::BannerOnly, not_combined("-c", "-s")},
      {{"-c", "-p"}, Expect::BannerUsage, not_combined("-c", "-p")},
      {{"-cy"}, Expect::BannerUsage, not_combined("-c", "-y")},
      {{"-cf"}, Expect::BannerUsage, not_combined("-c", "-f")},
      {{"-cd"}, Expect::BannerOnly, not_combined("-c", "-d")},
      {{"-cu", "r.xml"}, Expect::BannerOnly, not_combined("-c", "-u")},
      {{"-sy"}, Expect::BannerOnly, not_combined("-s", "-y")},
      {{"-sp"}, Expect::BannerOnly, not_combined("-s", "-p")},
      {{"-sd"}, Expect::BannerOnly, not_combined("-s", "-d")},
      {{"-fy"}, Expect::BannerUsage, not_combined("-f", "-y")},
      {{"-Fp"}, Expect::BannerUsage, not_combined("-f", "-p")},
      {{"-fd"}, Expect::BannerOnly, not_combined("-f", "-d")},
      {{"-fu", "r.xml"}, Expect::BannerOnly, not_combined("-f", "-u")},
      {{"-yp"}, Expect::BannerUsage, not_combined("-p", "-y")},
      {{"-yd"}, Expect::BannerOnly, not_combined("-y", "-d")},
      {{"-yu", "r.xml"}, Expect::BannerOnly, not_combined("-y", "-u")},
      {{"-pd"}, Expect::BannerOnly, not_combined("-p", "-d")},
      {{"-pu", "r.xml"}, Expect::BannerOnly, not_combined("-p", "-u")},
      {{"-du", "r.xml"}, Expect::BannerOnly, not_combined("-d", "-u")},
      {{"-sfy"}, Expect::BannerOnly, not_combined("-s", "-y")},
      // The ten accepted sets, in their spellings.
      {{}, Expect::Accepted},
      {{"-c"}, Expect::Accepted},
      {{"-ci"}, Expect::Accepted},
      {{"-i"}, Expect::Accepted},
      {{"-d"}, Expect::AcceptedQuiet},
      {{"/d"}, Expect::AcceptedQuiet},
      {{"-d", "out.xml"}, Expect::AcceptedQuiet},
      {{"/d", "out.xml"}, Expect::AcceptedQuiet},
      {{"-d", longest_path}, Expect::AcceptedQuiet},
      {{"-u", "in.xml"}, Expect::AcceptedQuiet},
      {{"/u", "in.xml"}, Expect::AcceptedQuiet},
      {{"-ureport.xml"}, Expect::AcceptedQuiet},
      {{"-su", "in.xml"}, Expect::AcceptedQuiet},
      {{"-s"}, Expect::AcceptedQuiet},
      {{"/s"}, Expect::AcceptedQuiet},
      {{"-s", "-F"}, Expect::AcceptedQuiet},
      {{"/s", "/F"}, Expect::AcceptedQuiet},
      {{"-sf"}, Expect::AcceptedQuiet},
      {{"/F"}, Expect::Accepted},
      {{"-f"}, Expect::Accepted},
      {{"-p"}, Expect::Accepted},
      {{"-y"}, Expect::Accepted},
  };

  sim::Server s(bare_machine());
  for (const auto& c : cases) {
    SCOPED_TRACE("quillex " + join(c.args));
    sim::Run r = s.run(c.args);
    std::string rest;
    bool banner = strip_banner(r.out, &rest);
    // Only a substring check: the table gives just a part of the parser's line.
    if (c.expect == Expect::Unknown || c.expect == Expect::Nothing) {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    switch (c.expect) {
      // The usage text alone with no banner shows that the refusal came before the banner was
      // printed.
      case Expect::UsageOnly:
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(kUsage, r.out);
        EXPECT_EQ(c.err, r.err);
        break;
      // stdout must be empty even though the same fault without -s prints usage: compare {"-x"}
      // with {"-s", "-x"}, and {"-h"} with {"-s", "-h"}.
      case Expect::Nothing:
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        break;
      case Expect::Unknown:
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Unknown command line option: ?\n" + kUsage, r.out);
        break;
      // The boot-enable form is accepted and does nothing: status 0 and both streams empty.
      case Expect::Ignored:
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
        break;
      // After the banner come exactly the probe line and then usage. This holds for the pairs that
      // contain none of -s, -d or -u.
      case Expect::BannerUsage:
        EXPECT_EQ(1, r.status);
        ASSERT_TRUE(banner) << r.out;
        EXPECT_EQ(kDisabled + kUsage, rest);
        EXPECT_EQ(c.err, r.err);
        break;
      // Nothing follows the banner, and the refusal goes to stderr. In the table, every pair
      // refused this way contains -s, -d or -u.
      case Expect::BannerOnly:
        EXPECT_EQ(1, r.status);
        ASSERT_TRUE(banner) << r.out;
        EXPECT_EQ("", rest);
        EXPECT_EQ(c.err, r.err);
        break;
      // The status is not checked here; only the console's shape is. find returning 0 means rest
      // starts with the probe line.
      case Expect::Accepted:
        ASSERT_TRUE(banner) << r.out;
        EXPECT_EQ(0u, rest.find(kDisabled)) << rest;
        EXPECT_EQ(std::string::npos, rest.find("USAGE:")) << rest;
        EXPECT_EQ(std::string::npos, r.err.find("option")) << r.err;
        break;
      // No "SecureBoot" anywhere after the banner: in these modes the probe's verdict line is
      // suppressed as well.
      case Expect::AcceptedQuiet:
        ASSERT_TRUE(banner) << r.out;
        EXPECT_EQ(std::string::npos, rest.find("SecureBoot")) << rest;
        EXPECT_EQ(std::string::npos, rest.find("USAGE:")) << rest;
        EXPECT_EQ(std::string::npos, r.err.find("option")) << r.err;
        break;
    }
    // A case that is refused or ignored must end before any flash tool call.
    if (c.expect != Expect::Accepted && c.expect != Expect::AcceptedQuiet) {
      EXPECT_TRUE(r.flint_calls.empty());
    }
  }
}

// A vendor adapter without a catalogue entry: every inventory mode logs that, and the
// discovery report is written with the action "Nothing".
sim::Machine one_adapter_machine() {
  // Keeps bare_machine's other function and its disabled probe line, and adds a function at
  // 0000:03:00.0 with the remaining fields left at sim::Function's defaults.
  sim::Machine m = bare_machine();
  sim::Function f;
  f.addr = "0000:03:00.0";
  f.ifnames = {"ens3f0"};
  m.functions.push_back(f);
  return m;
}

TEST(CommandLine, ReportPathIsTheSecondArgumentOrTheDefault) {
  struct Case {
    std::vector<std::string> args;
    const char* written;
  };
  // Covers both option spellings, and a path containing a space that must reach the file name
  // intact.
  const Case cases[] = {
      {{"-d"}, "nicdiscovery.xml"},
      {{"/d"}, "nicdiscovery.xml"},
      {{"-d", "out.xml"}, "out.xml"},
      {{"/d", "out 2.xml"}, "out 2.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("quillex " + join(c.args));
    // A fresh server for each case, so a report written by an earlier case cannot satisfy a later
    // one.
    sim::Server s(one_adapter_machine());
    sim::Run r = s.run(c.args);
    EXPECT_EQ(0, r.status) << r.err;
    // The root element marks that a discovery report was written to the expected name.
    EXPECT_NE(std::string::npos, s.read_pkg_file(c.written).find("<ostrel_rom_discovery"));
    // Each of the other names must read as empty, so the report went to exactly one file.
    for (const char* other : {"nicdiscovery.xml", "out.xml", "out 2.xml"})
      if (std::string(other) != c.written) {
        EXPECT_EQ("", s.read_pkg_file(other)) << other;
      }
  }
  // -u takes its report from the normalised arguments, never from its option argument:
  // here the default report, which asks for updates, not the missing report.xml.
  sim::Server s(sim::demo_machine());
  ASSERT_EQ(0, s.run({"-d"}).status);
  sim::Run r = s.run({"-ureport.xml"});
  // Burns can only come from the default report written just above.
  EXPECT_FALSE(r.burns().empty()) << r.out << r.err;
}

// A nullopt mokutil means the machine gives no mokutil line; the "no mokutil" case shows this is
// treated as disabled. status_rc and start_rc are the exit codes of vxt status and vxt start.
struct ProbeCase {
  const char* name;
  std::optional<std::string> mokutil;
  bool vxt, flint;
  int status_rc, start_rc;
  std::string expected_after_banner;  // stdout of a -c run after the banner, up to its end or the table
  int status;                         // -1: the mode's own status
  bool flint_help_called;
};

TEST(SecureBootProbe, FourResultsAndTheirMessages) {
  const std::string vxt_status_out = "vxt: service state of the simulated server\n";
  const std::string vxt_start_out = "vxt: starting service\n";
  // For example, vxt status exiting with 1 still leads to "SecureBoot is enabled.", whereas vxt
  // start exiting with 127 ends with "Unable to determine the boot mode" and status 1.
  const ProbeCase cases[] = {
      {"disabled", "SecureBoot disabled", false, false, 0, 0, kDisabled, -1, false},
      {"no mokutil", std::nullopt, true, true, 0, 0, kDisabled, -1, false},
      {"enabled, tools ready", "SecureBoot enabled", true, true, 0, 0,
       vxt_status_out + vxt_start_out + "SecureBoot is enabled.\n", -1, true},
      {"ENABLED in capitals", "SecureBoot ENABLED", true, true, 0, 0,
       vxt_status_out + vxt_start_out + "SecureBoot is enabled.\n", -1, true},
      {"vxt status fails with 1: the probe goes on", "SecureBoot enabled", true, true, 1, 0,
       vxt_status_out + vxt_start_out + "SecureBoot is enabled.\n", -1, true},
      {"vxt missing", "SecureBoot enabled", false, true, 0, 0,
       "\nERROR: \"/usr/bin/vxt status\" command not found.\n" + kToolsMissing, 1, false},
      {"flint missing", "SecureBoot enabled", true, false, 0, 0,
       vxt_status_out + vxt_start_out + kToolsMissing, 1, false},
      {"vxt start not found", "SecureBoot enabled", true, true, 0, 127,
       vxt_status_out + vxt_start_out + "\nERROR: Unable to start vxt service\n" +
           "Unable to determine the boot mode\n",
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m = bare_machine();
    m.mokutil_line = c.mokutil;
    m.vxt_present = c.vxt;
    m.system_flint_present = c.flint;
    m.vxt_status_rc = c.status_rc;
    m.vxt_start_rc = c.start_rc;
    sim::Server s(m);
    sim::Run r = s.run({"-c"});
    std::string rest;
    ASSERT_TRUE(strip_banner(r.out, &rest)) << r.out;
    // When the probe itself ends the run, the whole text after the banner is fixed and the log
    // stays empty. Otherwise only a prefix is checked, because the -c table follows it.
    if (c.status >= 0) {
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(c.expected_after_banner, rest);
      EXPECT_EQ("", r.log);  // no mode ran
    } else {
      EXPECT_EQ(0u, rest.find(c.expected_after_banner)) << rest;
    }
    // Set only by a call that is exactly {"/usr/bin/flint", "--help"}. The table expects one only
    // when both tools are present and vxt start succeeds.
    bool help_called = false;
    for (const auto& call : r.flint_calls)
      help_called |= call == std::vector<std::string>{"/usr/bin/flint", "--help"};
    EXPECT_EQ(c.flint_help_called, help_called);
  }
}

TEST(SecureBootProbe, ProbeErrorsShowInSilentRunsWhileItsVerdictIsSuppressed) {
  // vxt_present is left as the machine has it, and the run's output shows "vxt status" not found.
  // Under -s that error still reaches the console, while kToolsMissing does not.
  sim::Machine m = bare_machine();
  m.mokutil_line = "SecureBoot enabled";
  sim::Server s(m);
  sim::Run r = s.run({"-s"});
  EXPECT_EQ(1, r.status);
  std::string rest;
  ASSERT_TRUE(strip_banner(r.out, &rest)) << r.out;
  EXPECT_EQ("\nERROR: \"/usr/bin/vxt status\" command not found.\n", rest);
}

TEST(SecureBootProbe, SecureBootSwitchesQueriesAndBurnsToTheSystemFlashTool) {
  sim::Machine m = sim::demo_machine();
  m.mokutil_line = "SecureBoot enabled";
  m.vxt_present = true;
  m.system_flint_present = true;
  m.packaged_flint_present = false;
  sim::Server s(m);
  sim::Run r = s.run({"-s"});
  ASSERT_FALSE(r.flint_calls.empty());
  // A call whose last argument is "b" is a burn and names the tool as "flint". Every other call,
  // queries included, uses the full path /usr/bin/flint.
  for (const auto& call : r.flint_calls) {
    if (call.back() == "b")
      EXPECT_EQ("flint", call[0]);
    else
      EXPECT_EQ("/usr/bin/flint", call[0]);
  }
  EXPECT_FALSE(r.burns().empty());
}

TEST(Output, SilentReportAndReportUpdateRunsPrintNothingThroughTheConsoleRoutine) {
  // Texts that an interactive run prints through the console routine.
  const char* const console_texts[] = {"SecureBoot is", "List of Network Adapters", "Veltrix card info",
                                       "DEVICE INFO", "pciIdString", "Interface 0000:01:00.0 is not Veltrix"};
  // One server throughout: the -c run first proves that every text appears in an interactive run,
  // so its absence later shows suppression rather than a missing feature.
  sim::Server s(sim::demo_machine());
  sim::Run table = s.run({"-c"});
  for (const char* t : console_texts) EXPECT_NE(std::string::npos, table.out.find(t)) << t;

  // Writes r.xml, which the -u and -su runs below read.
  ASSERT_EQ(0, s.run({"-d", "r.xml"}).status);
  for (const auto& args : std::vector<std::vector<std::string>>{{"-d"}, {"-s"}, {"-u", "r.xml"}, {"-su", "r.xml"}}) {
    SCOPED_TRACE("quillex " + join(args));
    sim::Run r = s.run(args);
    std::string rest;
    ASSERT_TRUE(strip_banner(r.out, &rest)) << r.out;
    for (const char* t : console_texts) EXPECT_EQ(std::string::npos, rest.find(t)) << t;
  }
}

TEST(EventLog, EntriesAppendAcrossRunsBehindEarlierContent) {
  sim::Server s(one_adapter_machine());
  // This earlier content must survive both runs, which shows the log is appended to rather than
  // replaced.
  s.write_pkg_file("vxtflint.log", "line of an earlier run\n");
  ASSERT_EQ(0, s.run({"-c"}).status);
  sim::Run r = s.run({"-c"});
  // Matches only the shape of the bracketed timestamp (day name, month name, space-padded day,
  // time, four-digit year), never a particular value.
  const std::string when =
      R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"([ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\] )";
  // The catalogue of this machine holds no entry: each run says so, then misses the adapter.
  const std::string entries =
      R"(\[WARNING\]   )" + when + R"(the catalogue nic_fw/NICFWData\.xml holds no entries; nothing is offered\n\n)" +
      R"(\[ERROR\]     )" + when + R"(For 0000:03:00\.0 no matching firmware file in XML\n\n)";
  // regex_match must cover the whole log: the earlier line, then the two entries of the first run,
  // then the two entries of the second, in that order.
  EXPECT_TRUE(std::regex_match(r.log, std::regex("line of an earlier run\n" + entries + entries))) << r.log;
}

TEST(EventLog, LogThatCannotBeOpenedEndsEveryModeWithStatus1) {
  sim::Server s(one_adapter_machine());
  // A directory at the log's path makes opening the log fail in every mode.
  std::filesystem::create_directory(s.pkg_dir() + "/vxtflint.log");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-s"}, {"-c"}, {"-d"}, {"-u", "r.xml"}}) {
    SCOPED_TRACE("quillex " + join(args));
    sim::Run r = s.run(args);
    EXPECT_EQ(1, r.status);
    // The error line names the log file, gives a number in parentheses and ends with a comma and a
    // run of digits.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("FWUPG_ERROR: could not open vxtflint\\.log \\(21\\), vxtflint,[0-9]+\n")))
        << r.err;
    // The log failure ends each mode before any flash tool call.
    EXPECT_TRUE(r.flint_calls.empty());
  }
}

}  // namespace
