// The long options taken out of the argument list before the short-option rules see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "long_options.h"
#include "options.h"

namespace {

// The result of one extraction. error is the full message line when extraction fails. rest holds
// the arguments left for the short-option rules.
struct Extracted {
  std::optional<std::string> error;
  LongOptions lo;
  std::vector<std::string> rest;  // without argv[0]
};

// Builds an argv the way main receives it: a program name first and a null pointer last. The
// leftover arguments are copied into strings before returning.
Extracted extract(std::vector<std::string> args) {
  args.insert(args.begin(), "quillex");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Extracted e;
  e.error = extract_long_options(static_cast<int>(args.size()), argv.data(), &e.lo);
  if (e.error) return e;
  // lo.rest is itself a null-terminated argv whose count, given by rest_argc, excludes the null.
  // Copying from index 1 drops the program name.
  EXPECT_EQ(nullptr, e.lo.rest.back());
  EXPECT_EQ(static_cast<int>(e.lo.rest.size()) - 1, e.lo.rest_argc());
  for (int i = 1; i < e.lo.rest_argc(); ++i) e.rest.emplace_back(e.lo.rest[static_cast<size_t>(i)]);
  return e;
}

// Lists the set fields in a fixed order, each with a trailing space, so a whole case compares as
// one string. parallel is not part of it.
std::string flags(const LongOptions& lo) {
  std::string s;
  if (lo.help) s += "help ";
  if (lo.version) s += "version ";
  if (lo.plan) s += "plan ";
  if (lo.json) s += "json ";
  if (lo.summary_path) s += "summary=" + *lo.summary_path + " ";
  if (lo.package_dir) s += "dir=" + *lo.package_dir + " ";
  return s;
}

// A repeated --summary keeps its last value. -C takes the next argument whether it comes before or
// after the short options. "-Cx" is not split and passes through.
TEST(LongOptions, TakenOutAnywhereTheRestPassesUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::string flags;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "", {}},
      {{"-s", "-f"}, "", {"-s", "-f"}},
      {{"-d", "out.xml"}, "", {"-d", "out.xml"}},
      {{"eth0", "-bootenable", "rom"}, "", {"eth0", "-bootenable", "rom"}},
      {{"--help"}, "help ", {}},
      {{"-c", "--version"}, "version ", {"-c"}},
      {{"--plan", "-s", "--json", "-f"}, "plan json ", {"-s", "-f"}},
      {{"-s", "--summary", "out.json"}, "summary=out.json ", {"-s"}},
      {{"--summary=out.json", "-y"}, "summary=out.json ", {"-y"}},
      {{"--summary=a=b"}, "summary=a=b ", {}},
      {{"--summary", "a", "--summary=b"}, "summary=b ", {}},
      {{"-C", "/pkg", "-c"}, "dir=/pkg ", {"-c"}},
      {{"-c", "-C", "/pkg"}, "dir=/pkg ", {"-c"}},
      {{"-u", "in.xml", "-C", "/pkg"}, "dir=/pkg ", {"-u", "in.xml"}},
      {{"--package-dir", "/pkg", "-s"}, "dir=/pkg ", {"-s"}},
      {{"-s", "--package-dir=/p kg"}, "dir=/p kg ", {"-s"}},
      // The report path after -u is never an option, however it looks.
      {{"-u", "--plan"}, "", {"-u", "--plan"}},
      {{"-su", "-C"}, "", {"-su", "-C"}},
      {{"/u", "--x", "--plan"}, "plan ", {"/u", "--x"}},
      {{"-ureport.xml", "--plan"}, "plan ", {"-ureport.xml"}},
      {{"-uy", "--json"}, "json ", {"-uy"}},
      // "--" ends the options: it and what follows pass through.
      {{"--"}, "", {"--"}},
      {{"--plan", "--", "--json", "-C", "x"}, "plan ", {"--", "--json", "-C", "x"}},
      // Look-alikes that the short-option rules keep seeing.
      {{"-Cx"}, "", {"-Cx"}},
      {{"-"}, "", {"-"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("quillex" + line);
    const Extracted e = extract(c.args);
    // ASSERT stops at the first case that errs and prints its message.
    ASSERT_FALSE(e.error) << *e.error;
    EXPECT_EQ(c.flags, flags(e.lo));
    EXPECT_EQ(c.rest, e.rest);
  }
}

// Names must match exactly: "--Plan" and the abbreviation "--summ" are refused, and a flag such as
// --help takes no "=value". An empty value counts as missing, whether given after '=' or as a
// separate argument.
TEST(LongOptions, UnknownOptionOrMissingValueIsOneLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--foo"}, "quillex: unknown option --foo\n"},
      {{"-s", "--Plan"}, "quillex: unknown option --Plan\n"},
      {{"--help=yes"}, "quillex: unknown option --help=yes\n"},
      {{"--summ", "x"}, "quillex: unknown option --summ\n"},
      {{"---plan"}, "quillex: unknown option ---plan\n"},
      {{"-s", "--summary"}, "quillex: option --summary needs a value\n"},
      {{"--summary="}, "quillex: option --summary needs a value\n"},
      {{"--summary", ""}, "quillex: option --summary needs a value\n"},
      {{"-c", "-C"}, "quillex: option -C needs a value\n"},
      {{"-C", ""}, "quillex: option -C needs a value\n"},
      {{"--package-dir"}, "quillex: option --package-dir needs a value\n"},
      {{"--package-dir="}, "quillex: option --package-dir needs a value\n"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args[0]);
    const Extracted e = extract(args);
    ASSERT_TRUE(e.error);
    EXPECT_EQ(error, *e.error);
  }
}

// long_option_conflict takes the long options and the bitmask of short options, and answers
// nullopt when they may go together. The table shows that --plan with --summary is refused even
// for -s. It also shows that --json with -u is refused even though --summary alone would be
// allowed there.
TEST(LongOptions, CombinationsWithTheShortOptions) {
  // Sets only plan, json and the summary path. The path's text does not matter to the rules.
  auto lo = [](bool plan, bool json, bool summary) {
    LongOptions o;
    o.plan = plan;
    o.json = json;
    if (summary) o.summary_path = "s.json";
    return o;
  };
  const std::string json_err = "quillex: --json works only with -c or --plan\n";
  const std::string plan_err = "quillex: --plan works only with an update form (no option, -s, -s -f, -y, -u FILE)\n";
  const std::string summary_err =
      "quillex: --summary works only with a run that can flash (no option, -s, -s -f, -y, -u FILE)\n";
  struct Case {
    LongOptions lo;
    int options;
    std::string error;
  };
  const Case cases[] = {
      {lo(false, true, false), kOptCurrent, ""},
      {lo(true, true, false), kOptSilent, ""},
      {lo(true, true, false), kOptUpdateReport, ""},
      {lo(true, false, false), 0, ""},
      {lo(true, false, false), kOptSilent | kOptForce, ""},
      {lo(true, false, false), kOptAssumeYes, ""},
      {lo(false, false, true), 0, ""},
      {lo(false, false, true), kOptUpdateReport, ""},
      {lo(false, true, false), 0, json_err},
      {lo(false, true, false), kOptSilent, json_err},
      {lo(false, true, false), kOptDiscover, json_err},
      {lo(false, true, true), kOptUpdateReport, json_err},
      {lo(true, false, false), kOptCurrent, plan_err},
      {lo(true, true, false), kOptDiscover, plan_err},
      {lo(false, false, true), kOptCurrent, summary_err},
      {lo(false, false, true), kOptDiscover, summary_err},
      {lo(true, false, true), kOptSilent, summary_err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flags(c.lo) + std::to_string(c.options));
    // value_or("") lets "no conflict" compare equal to the empty expected error.
    EXPECT_EQ(c.error, long_option_conflict(c.lo, c.options).value_or(""));
  }
}

// --parallel N: a number from 1 to 16, with the update forms that ask nothing.
TEST(LongOptions, ParallelTakesANumberFrom1To16WithTheFormsThatAskNothing) {
  // The value must be plain decimal digits from 1 to 16. A leading zero is accepted and "08" gives
  // 8. A sign, a leading space or trailing characters are refused.
  const std::string number = "quillex: option --parallel needs a number from 1 to 16\n";
  const std::pair<std::vector<std::string>, std::string> values[] = {
      {{"-s", "--parallel", "1"}, ""},  {{"--parallel=16", "-s"}, ""},  {{"-s", "--parallel", "08"}, ""},
      {{"-s", "--parallel", "0"}, number},  {{"-s", "--parallel", "17"}, number},
      {{"-s", "--parallel", "-1"}, number}, {{"-s", "--parallel", "4x"}, number},
      {{"-s", "--parallel", " 4"}, number}, {{"-s", "--parallel", "100"}, number},
      {{"-s", "--parallel"}, "quillex: option --parallel needs a value\n"},
      {{"-s", "--parallel="}, "quillex: option --parallel needs a value\n"},
  };
  for (const auto& [args, error] : values) {
    SCOPED_TRACE(args.back());
    const Extracted e = extract(args);
    EXPECT_EQ(error, e.error.value_or(""));
    if (!e.error) {
      // On success, --parallel and its value are both removed, leaving just "-s".
      EXPECT_EQ((std::vector<std::string>{"-s"}), e.rest);
    }
  }
  EXPECT_EQ(8, extract({"-s", "--parallel", "08"}).lo.parallel);
  EXPECT_EQ(16, extract({"--parallel=16", "-s"}).lo.parallel);

  // One LongOptions with parallel set to 4 serves every form below.
  LongOptions lo;
  lo.parallel = 4;
  const std::string modes = "quillex: --parallel works only with -s, -s -f, -y or -u FILE\n";
  const std::string interactive =
      "quillex: --parallel does not work with the interactive update: its questions and burns take turns by design; "
      "use -s, -s -f, -y or -u FILE\n";
  // The interactive forms, 0 and kOptPlain, get their own message. -c and -d get the general one.
  const std::pair<int, std::string> forms[] = {
      {kOptSilent, ""}, {kOptSilent | kOptForce, ""}, {kOptAssumeYes, ""}, {kOptUpdateReport, ""},
      {0, interactive}, {kOptPlain, interactive},  {kOptCurrent, modes},   {kOptDiscover, modes},
  };
  for (const auto& [options, error] : forms) {
    SCOPED_TRACE(options);
    EXPECT_EQ(error, long_option_conflict(lo, options).value_or(""));
    if (error == modes) continue;  // --plan itself is refused there
    lo.plan = true;  // --plan --parallel N: the same rules
    EXPECT_EQ(error, long_option_conflict(lo, options).value_or(""));
    // Resetting plan keeps every iteration starting from --parallel alone.
    lo.plan = false;
  }
}

}  // namespace
