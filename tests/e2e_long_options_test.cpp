// The long options and -C through the real binary on the simulated server: help,
// version, refusals, the package directory and the missing flash tool.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "help_text.h"
#include "sim.h"

namespace {

using Args = std::vector<std::string>;

const std::string kMissingTool =
    "quillex: ./nic_fw/vxtflint not found: run quillex in the firmware package directory or use -C\n";

sim::Machine one_adapter() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  sim::Function f;
  f.addr = "0000:03:00.0";
  f.fw = "16.35.1000";
  f.ifnames = {"eth2"};
  m.functions = {f};
  sim::CatalogueEntry e;
  e.name = "Adapter One";
  e.devid = "7A17";
  e.psid = f.psid;
  e.rom = "16.35.2000";
  e.fwFile = "one.bin";
  m.catalogue = {e};
  return m;
}

// The query notes file has a new name in every run.
std::string same_notes(const std::string& out) { return std::regex_replace(out, std::regex("/tmp/data\\w{6}"), "/tmp/dataX"); }

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(E2eLongOptions, HelpAndVersionExactlyWhateverElseIsGiven) {
  sim::Server s(one_adapter());
  const std::string help(quillex_help_text());
  ASSERT_EQ(0u, help.find("Usage: quillex [-s [-f]] [-y] [--plan [--json] | --summary FILE] [-C DIR]\n"));
  for (const Args& a : {Args{"--help"}, Args{"-s", "--help"}, Args{"--help", "--version"}, Args{"-c", "--help", "-x"}}) {
    SCOPED_TRACE(a[0]);
    const sim::Run r = s.run(a);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(help, r.out);
    EXPECT_EQ("", r.err);
  }
  for (const Args& a : {Args{"--version"}, Args{"-u", "in.xml", "--version"}}) {
    const sim::Run r = s.run(a);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("quillex 1.1.0\n", r.out);
    EXPECT_EQ("", r.err);
  }
  // -h keeps its short usage text and status 1.
  const sim::Run h = s.run({"-h"});
  EXPECT_EQ(1, h.status);
  EXPECT_EQ(0u, h.out.find("USAGE: quillex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"));
  EXPECT_TRUE(s.all_flint_calls().empty());
}

TEST(E2eLongOptions, RefusedCommandLinesSayWhyInOneLine) {
  const std::string json_err = "quillex: --json works only with -c or --plan\n";
  const std::string plan_err = "quillex: --plan works only with an update form (no option, -s, -s -f, -y, -u FILE)\n";
  const std::string summary_err =
      "quillex: --summary works only with a run that can flash (no option, -s, -s -f, -y, -u FILE)\n";
  const std::pair<Args, std::string> cases[] = {
      {{"--foo"}, "quillex: unknown option --foo\n"},
      {{"-s", "--plan=yes"}, "quillex: unknown option --plan=yes\n"},
      {{"-s", "--summary"}, "quillex: option --summary needs a value\n"},
      {{"--package-dir="}, "quillex: option --package-dir needs a value\n"},
      {{"-c", "-C"}, "quillex: option -C needs a value\n"},
      {{"--json"}, json_err},
      {{"-s", "--json"}, json_err},
      {{"-d", "--json"}, json_err},
      {{"-c", "--plan"}, plan_err},
      {{"--plan", "-d", "out.xml"}, plan_err},
      {{"-c", "--summary", "s.json"}, summary_err},
      {{"--plan", "-s", "--summary=s.json"}, summary_err},
      {{"-C", "/nonexistent", "-c"}, "quillex: cannot change to /nonexistent: No such file or directory\n"},
      {{"-c", "--package-dir", "nic_fw/NICFWData.xml"},
       "quillex: cannot change to nic_fw/NICFWData.xml: Not a directory\n"},
  };
  sim::Server s(one_adapter());
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const sim::Run r = s.run(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(err, r.err);
  }
  EXPECT_TRUE(s.all_flint_calls().empty());
  EXPECT_EQ("", s.read_pkg_file("vxtflint.log"));
}

TEST(E2ePackageDir, DashCFromAnywhereIsARunInThePackage) {
  sim::Server s(one_adapter());
  const sim::Run here = s.run({"-c"});
  ASSERT_EQ(0, here.status);
  ASSERT_NE(std::string::npos, here.out.find("Adapter One"));  // the package's catalogue was read
  const std::string pkg = s.pkg_dir();
  s.write_pkg_file("in.xml", "");
  for (const std::string& form : Args{"-C " + pkg + " -c", "-c -C " + pkg, "--package-dir " + pkg + " -c",
                                  "-c --package-dir=" + pkg}) {
    SCOPED_TRACE(form);
    const sim::Run r = s.run_command({"/bin/sh", "-c", std::string("cd / && exec ") + QUILLEX_BIN + " " + form});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(same_notes(here.out), same_notes(r.out));
    EXPECT_EQ("", r.err);
  }
  // A report path is taken in the package directory too.
  const sim::Run u = s.run_command(
      {"/bin/sh", "-c", std::string("cd / && exec ") + QUILLEX_BIN + " -u missing.xml -C " + pkg + " --plan"});
  EXPECT_EQ(2, u.status);
  EXPECT_EQ("quillex: report missing.xml could not be opened; nothing was planned\n", u.err);
}

TEST(E2ePackageDir, MissingFlashToolSaidOnceWhereTheRunNeedsIt) {
  sim::Server s(one_adapter());
  const std::string pkg = s.pkg_dir();
  s.write_pkg_file("in.xml", "");
  // From another directory: every run that queries or flashes says it once, then goes
  // on as it would from the package directory.
  for (const std::string& args : Args{"-c", "-s", "-d", "--plan -s", "-c --json", "-u " + pkg + "/in.xml"}) {
    SCOPED_TRACE(args);
    const sim::Run r = s.run_command({"/bin/sh", "-c", std::string("cd /tmp && exec ") + QUILLEX_BIN + " " + args});
    EXPECT_EQ(1u, count(r.err, kMissingTool)) << r.err;
    EXPECT_EQ(0u, r.err.find(kMissingTool)) << r.err;
  }
  // Not where nothing needs it: help, refusals, usage, a plan from a report.
  for (const std::string& args : Args{"--version", "-h", "-x", "--plan -u in.xml"}) {
    SCOPED_TRACE(args);
    const sim::Run r = s.run_command({"/bin/sh", "-c", std::string("cd ") + pkg + " && rm -f nic_fw/vxtflint && exec " +
                                                           QUILLEX_BIN + " " + args});
    EXPECT_EQ(0u, count(r.err, kMissingTool)) << r.err;
  }
  // In the package directory whose tool is missing, the line comes once as well, and
  // the table that could not be read ends with status 2.
  const sim::Run c = s.run({"-c"});
  EXPECT_EQ(2, c.status);
  EXPECT_EQ(kMissingTool, c.err);
}

}  // namespace
