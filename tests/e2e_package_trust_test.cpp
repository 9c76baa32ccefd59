// A package directory that another user could change, on the simulated server: run as
// root, quillex refuses it before anything is queried, unless the operator overrides.
#include "e2e_hostile.h"
#include "e2e_support.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using namespace hostile;

// The planted tool only touches a marker file in /tmp, so nothing_ran can tell afterwards whether
// quillex ever executed it.
const std::string kNobodyTool = "#!/bin/sh\ntouch /tmp/ran-their-tool\n";
const std::string kEvilImage = "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n";

// Builds the exact one-line stderr text of a refused package; problem is the path-specific reason,
// e.g. "<pkg> is writable by group or others (mode 0777)".
std::string refusal(const std::string& problem) {
  return "quillex: unsafe package: " + problem + "; nothing was run (--allow-unsafe-package uses it anyway)\n";
}

// Nothing of the package ran: no query, no burn, no lookup, no planted tool.
void nothing_ran(sim::Server& s, const sim::Run& r) {
  // Three traces of a run that did nothing: no flash tool call was recorded, the planted tool's
  // marker is absent, and kAddr still reports its starting firmware 16.33.1048, so no burn
  // happened.
  EXPECT_TRUE(r.flint_calls.empty());
  EXPECT_FALSE(fs::exists(s.tmp_dir() + "/ran-their-tool"));
  EXPECT_EQ("16.33.1048", s.fw_version(kAddr));
}

// nic_fw/vxtflint replaced by another user's program.
void their_tool(sim::Server& s) {
  const std::string tool = s.pkg_dir() + "/nic_fw/vxtflint";
  s.write_pkg_file("nic_fw/vxtflint", kNobodyTool);
  // Mode 0755 keeps the planted program runnable, and owner and group 65534 make it another user's
  // file, which is what the ownership check looks at, not its content.
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  ASSERT_EQ(0, chown(tool.c_str(), 65534, 65534));
}

void open_to_all(sim::Server& s) {
  // Both the package directory and nic_fw/ are opened to all users; the expected refusal names the
  // package directory, the first of the two.
  ASSERT_EQ(0, chmod(s.pkg_dir().c_str(), 0777));
  ASSERT_EQ(0, chmod((s.pkg_dir() + "/nic_fw").c_str(), 0777));
}

TEST(PackageTrust, AsRootAPackageOthersCouldChangeIsRefused) {
  const Case cases[] = {
      {"directories open to all, the flash tool replaced", nullptr, [](sim::Server& s) {
         open_to_all(s);
         their_tool(s);
       }, {"-c"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(refusal(s.pkg_dir() + " is writable by group or others (mode 0777)"), r.err);
         nothing_ran(s, r);
       }, ""},
      {"another user's image-lookup program", nullptr, [](sim::Server& s) {
         ASSERT_EQ(0, chown((s.pkg_dir() + "/getvltxinfo").c_str(), 65534, 65534));
       }, {"-s"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(refusal(s.pkg_dir() + "/getvltxinfo belongs to user 65534, not root"), r.err);
         nothing_ran(s, r);
       }, ""},
      {"an image that others can write", nullptr, [](sim::Server& s) {
         ASSERT_EQ(0, chmod((s.pkg_dir() + "/nic_fw/" + kImage).c_str(), 0666));
       }, {"-s"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(refusal(s.pkg_dir() + "/nic_fw/" + kImage + " is writable by group or others (mode 0666)"), r.err);
         nothing_ran(s, r);
       }, ""},
      {"an image that is a link out of nic_fw/", nullptr, [](sim::Server& s) {
         // The image becomes a symlink to a file in /tmp, outside nic_fw/, so the refusal must
         // name both the link and the place it leads to.
         std::ofstream(s.tmp_dir() + "/evil.bin") << kEvilImage;
         fs::remove(s.pkg_dir() + "/nic_fw/" + kImage);
         fs::create_symlink("/tmp/evil.bin", s.pkg_dir() + "/nic_fw/" + kImage);
       }, {"-s"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(refusal(s.pkg_dir() + "/nic_fw/" + kImage + " leads outside " + s.pkg_dir() +
                           "/nic_fw (to /tmp/evil.bin)"),
                   r.err);
         nothing_ran(s, r);
       }, ""},
      // Below the sticky /tmp, a directory of another user: it could swap the package.
      {"a package below another user's directory", nullptr, nullptr, {}, "", {},
       [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_EQ(refusal("/tmp/theirs belongs to user 65534, not root"), r.err);
         nothing_ran(s, r);
       }, "mkdir /tmp/theirs && cp -a . /tmp/theirs/pkg && chown 65534 /tmp/theirs && "
          "exec \"$Q\" -C /tmp/theirs/pkg -s"},
      // Below the sticky /tmp, root's own directory is fine.
      {"a package below root's directory in /tmp", nullptr, nullptr, {}, "", {burn(kAddr, kImage, true)},
       [](sim::Server&, const sim::Run& r) { EXPECT_EQ(0, r.status) << r.err; },
       "mkdir /tmp/ours && cp -a . /tmp/ours/pkg && exec \"$Q\" -C /tmp/ours/pkg -s"},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(PackageTrust, TheOperatorMayOverrideAndItIsRecorded) {
  sim::Server s(base());
  open_to_all(s);
  // One run both flashes with the override and writes the JSON summary to /tmp/s.json, read back
  // below.
  const sim::Run r = s.run({"-s", "--allow-unsafe-package", "--summary", "/tmp/s.json"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string problem = s.pkg_dir() + " is writable by group or others (mode 0777)";
  // With the override the problem is only a warning on stderr, and the same problem text is logged
  // after a bracketed prefix.
  EXPECT_EQ("quillex: warning: " + problem + "; the package is used anyway (--allow-unsafe-package)\n", r.err);
  EXPECT_TRUE(contains(r.log, "] --allow-unsafe-package: " + problem + "; the package is used anyway\n")) << r.log;
  EXPECT_EQ((std::vector<Argv>{burn(kAddr, kImage, true)}), r.burns());
  // Parsing with exceptions turned off yields a discarded value on bad input, so the is_object
  // assert fails instead of the test throwing.
  const auto doc = nlohmann::json::parse(e2e::slurp(s.tmp_dir() + "/s.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(true, doc["allow_unsafe_package"]);

  // Without the option the same package is refused; the summary says the option was not given.
  s.machine().functions[0].fw = "16.33.1048";
  // The firmware was set back to 16.33.1048 just above, so the second run would have a burn to do
  // if the package were not refused.
  s.apply();
  open_to_all(s);
  const sim::Run refused = s.run({"-s", "--summary", "/tmp/s.json"});
  EXPECT_EQ(1, refused.status);
  EXPECT_TRUE(refused.burns().empty());
  // The same summary path is read again, so these checks only pass if the refused run rewrote it
  // with exit_status 1 and the override flag false.
  const auto again = nlohmann::json::parse(e2e::slurp(s.tmp_dir() + "/s.json"), nullptr, false);
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(false, again["allow_unsafe_package"]);
  EXPECT_EQ(1, again["exit_status"]);
}

}  // namespace
