#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash.h"
#include "run_context.h"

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

// One adapter at 0000:03:00.0 with these offers (version, image), in catalogue order.
nic_info adapter(std::vector<std::pair<Version, std::string>> offers) {
  nic_info nic;
  nic.pbus_info = "0000:03:00.0";
  nic.flags = kNicInventoried | kNicSelected;
  nic.present_vendor = 0x15B3;
  for (auto& [v, image] : offers) nic.offers.push_back(Offer{v, "VX", image});
  return nic;
}

TEST(PlanFlash, TableOfAdaptersSourcesAndTools) {
  using Kind = FlashPlan::Kind;
  struct Case {
    const char* what;
    nic_info nic;
    FlashSource source;
    bool system_tool, silent;
    Kind kind;
    size_t offer;
    Argv argv;  // empty: not checked
    std::string reason;
  };
  const std::string bus = "0000:03:00.0";
  const std::string long_name(kMaxImagePath, 'x');
  const auto with = [](nic_info nic, auto change) {
    change(nic);
    return nic;
  };
  const nic_info one = adapter({{{1, 0, 0}, "a.bin"}});
  const Case cases[] = {
      {"nothing offered", adapter({}), FlashSource::kInventory, false, false, Kind::kNothing, 0, {}, ""},
      {"highest version, not the last in the catalogue",
       adapter({{{16, 35, 2000}, "hi.bin"}, {{16, 9, 1000}, "lo.bin"}}), FlashSource::kInventory, false, false,
       Kind::kFlash, 0, {"vxtflint", "-y", "-d", bus, "-i", "./nic_fw/hi.bin", "b"}, ""},
      {"first of equal highest versions",
       adapter({{{1, 0, 0}, "a.bin"}, {{2, 0, 0}, "b.bin"}, {{2, 0, 0}, "c.bin"}}), FlashSource::kReport, false, true,
       Kind::kFlash, 1, {"vxtflint", "-s", "-y", "-d", bus, "-i", "./nic_fw/b.bin", "b"}, ""},
      {"system tool under Secure Boot", adapter({{{1, 0, 0}, "sub/a.bin"}}), FlashSource::kInventory, true, true,
       Kind::kFlash, 0, {"flint", "-s", "-y", "-d", bus, "-i", "./nic_fw/sub/a.bin", "b"}, ""},
      {"image path too long", adapter({{{1, 0, 0}, long_name}}), FlashSource::kInventory, false, false, Kind::kRefuse,
       0, {}, "image file name too long (1008 characters)"},
      {"absolute image name", adapter({{{1, 0, 0}, "/tmp/evil.bin"}}), FlashSource::kInventory, false, false,
       Kind::kRefuse, 0, {}, "image /tmp/evil.bin is outside nic_fw/"},
      {"image name climbing out", adapter({{{1, 0, 0}, "sub/../../x.bin"}}), FlashSource::kReport, false, false,
       Kind::kRefuse, 0, {}, "image sub/../../x.bin is outside nic_fw/"},
      {"dots inside a name stay allowed", adapter({{{1, 0, 0}, "a..b/..c.bin"}}), FlashSource::kInventory, false,
       false, Kind::kFlash, 0, {"vxtflint", "-y", "-d", bus, "-i", "./nic_fw/a..b/..c.bin", "b"}, ""},
      {"report: later listing of an address", with(one, [](nic_info& n) { n.duplicate = true; }),
       FlashSource::kReport, false, false, Kind::kDuplicate, 0, {}, "duplicate"},
      {"report: no such function", with(one, [](nic_info& n) { n.present_vendor.reset(); }), FlashSource::kReport,
       false, false, Kind::kRefuse, 0, {}, "no PCI function 0000:03:00.0 on this server"},
      {"report: another vendor's function", with(one, [](nic_info& n) { n.present_vendor = 0x8086; }),
       FlashSource::kReport, false, false, Kind::kRefuse, 0, {},
       "PCI function 0000:03:00.0 is not a Veltrix device (vendor 8086)"},
      {"report: malformed address", with(one, [](nic_info& n) { n.pbus_info = "03:00.0;x"; }),
       FlashSource::kReport, false, false, Kind::kRefuse, 0, {}, "no valid PCI address \"03:00.0;x\""},
      {"inventory: hardware checks are the inventory's own",
       with(one, [](nic_info& n) { n.present_vendor.reset(); }), FlashSource::kInventory, false, false, Kind::kFlash,
       0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunContext ctx;
    ctx.system_tool = c.system_tool;
    ctx.silent_tool = c.silent;
    const FlashPlan plan = plan_flash(c.nic, c.source, ctx);
    EXPECT_EQ(c.kind, plan.kind);
    EXPECT_EQ(c.reason, plan.reason);
    if (c.kind == Kind::kNothing || c.kind == Kind::kDuplicate) continue;
    EXPECT_EQ(c.offer, plan.offer);
    EXPECT_EQ(c.nic.offers[c.offer].version, plan.version);
    EXPECT_STREQ(burn_program(c.system_tool), plan.program.c_str());
    if (!c.argv.empty()) {
      EXPECT_EQ(c.argv, plan.argv);
    }
    EXPECT_EQ(burn_command_text(plan.program, plan.argv), plan.command_text);
  }
}

TEST(BurnCommandText, ProgramThenArgumentsAfterArgvZero) {
  EXPECT_EQ("./nic_fw/vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/x.bin b",
            burn_command_text("./nic_fw/vxtflint", burn_argv(false, true, "0000:03:00.0", "./nic_fw/x.bin")));
}

TEST(FormatMac, TwelveDigitsOrTextUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"02:00:0e:12:34:56", "02000e123456"},
      {"02:5e:a7:00:00:01", "025ea7000001"},
      {"02:5e:a7:00:00:01:ff", "025ea7000001"},  // only the first 17 characters count
      {"02:5e:a7:00:00:0", "02:5e:a7:00:00:0"},  // 16 characters: unchanged
      {"025ea7000001", "025ea7000001"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, format_mac(in)) << in;
}

}  // namespace
