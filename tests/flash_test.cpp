#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash.h"

namespace {

using Argv = std::vector<std::string>;

TEST(BurnArgv, ProgramAndArgumentsByToolAndSilence) {
  struct Case {
    bool system_tool, silent;
    const char* program;
    Argv argv;
  };
  const std::string bus = "0000:03:00.0", img = "./nic_fw/fw a;b.bin";
  const Case cases[] = {
      {false, true, "./nic_fw/vxtflint", {"vxtflint", "-s", "-y", "-d", bus, "-i", img, "b"}},
      {false, false, "./nic_fw/vxtflint", {"vxtflint", "-y", "-d", bus, "-i", img, "b"}},
      {true, true, "/usr/bin/flint", {"flint", "-s", "-y", "-d", bus, "-i", img, "b"}},
      {true, false, "/usr/bin/flint", {"flint", "-y", "-d", bus, "-i", img, "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.program, burn_program(c.system_tool));
    EXPECT_EQ(c.argv, burn_argv(c.system_tool, c.silent, bus, img)) << c.system_tool << c.silent;
  }
}

TEST(BurnCommandText, ProgramThenArgumentsAfterArgvZero) {
  EXPECT_EQ("./nic_fw/vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/x.bin b",
            burn_command_text("./nic_fw/vxtflint", burn_argv(false, true, "0000:03:00.0", "./nic_fw/x.bin")));
}

TEST(BurnSucceeded, OnlyANormalExitWithStatusZero) {
  struct Case {
    ChildResult r;
    bool ok;
  };
  const Case cases[] = {
      {{true, true, 0, 0}, true},    // exited 0
      {{true, true, 1, 0}, false},   // exited 1 (also: the tool could not be started)
      {{true, false, -1, 9}, false}, // killed
      {{false, false, -1, 0}, false},// no child process
      {{true, false, -1, 0}, false}, // child lost while waiting
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.ok, burn_succeeded(c.r)) << c.r.started << c.r.exited << c.r.exit_status << c.r.signal;
}

TEST(FormatMac, TwelveDigitsOrTextUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"00:02:c9:12:34:56", "0002c9123456"},
      {"b8:59:9f:00:00:01", "b8599f000001"},
      {"b8:59:9f:00:00:01:ff", "b8599f000001"},  // only the first 17 characters count
      {"b8:59:9f:00:00:0", "b8:59:9f:00:00:0"},  // 16 characters: unchanged
      {"b8599f000001", "b8599f000001"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, format_mac(in)) << in;
}

}  // namespace
