// The one line on stderr that says why a -s, -d or -u run failed, on the simulated
// server: a table of failures and the exact line each gives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"
#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::adapter;
using e2e::offer;
using e2e::slurp;

using Args = std::vector<std::string>;

// Two adapters that are offered a newer version.
sim::Machine two_outdated() {
  // "SecureBoot disabled" keeps the Secure Boot check from stopping the run. Both functions run
  // 16.33.1048 and the catalogue offers 16.35.2000 for each, so an unchanged -s run flashes two
  // adapters; each case breaks that by changing one field.
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {adapter("0000:03:00.0", "16.33.1048"), adapter("0000:08:00.0", "16.33.1048")};
  m.catalogue = {offer("0000:03:00.0", "16.35.2000"), offer("0000:08:00.0", "16.35.2000")};
  return m;
}

// `bus` fills both device_id ("eth" + bus) and busnumber ("0000:" + bus), with device 00 and
// function 0. So "03" names 0000:03:00.0, one of two_outdated()'s adapters, while "0c" names a
// function the server does not have, which gets refused. Every device asks for an upgrade.
std::string device(const std::string& bus) {
  return "<device><device_id value=\"eth" + bus + "\"/><venid value=\"15B3\"/><devid value=\"7A17\"/>"
         "<subvenid value=\"15B3\"/><subdevid value=\"7A06\"/><macaddress value=\"\"/>"
         "<product_id value=\"Meridian\"/><busnumber value=\"0000:" + bus + "\"/><devicenumber value=\"00\"/>"
         "<funcnumber value=\"0\"/><slotnumber value=\"\"/><nictype value=\"VELTRIX\"/><fw_item>"
         "<type value=\"ROM\"/><firmware_id value=\"VLX0000000003\"/><version value=\"16.35.2000\"/>"
         "<active_version value=\"16.33.1048\"/><action value=\"upgrade\"/><duration value=\"210\"/>"
         "<message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
}

// With an empty `devices` the devices element holds nothing, which is what the "lists no device"
// case relies on.
std::string report(const std::string& devices) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\"><type "
         "value=\"VELTRIX_NIC\"/><alt_name value=\"" + std::string(kToolTitle) +
         "\"/><version value=\"1.0.0\"/><takes_effect value=\"reboot\"/><devices>\n" + devices +
         "</devices></ostrel_rom_discovery>\n";
}

// One run: `args` go to quillex, `machine` and `files` shape the server before it starts, and
// `status` and `err` are what the run must end with.
struct Case {
  const char* name;
  Args args;
  std::function<void(sim::Machine&)> machine;  // changes to two_outdated()
  std::function<void(sim::Server&)> files;     // files laid out before the run
  int status;
  std::string err;  // the last line of stderr, the only one from quillex; "": stderr empty
};

// The last line of `text`, line feed included.
std::string last_line(const std::string& text) {
  // `end` indexes the last character, and the search starts one before it so that a trailing line
  // feed is skipped. For "a\nb\n": end 3, rfind from 2 finds 1, giving "b\n". For "x\n" nothing is
  // found and the whole text is returned; an empty text is also returned as is.
  const size_t end = text.size() > 0 ? text.size() - 1 : 0;
  const size_t nl = text.rfind('\n', end == 0 ? 0 : end - 1);
  return nl == std::string::npos || end == 0 ? text : text.substr(nl + 1);
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search resumes one past each hit, so every starting position is counted once.
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The suffix of every reason whose details also go to the event log. The up-to-date, Secure Boot
// and missing-tool lines end with a bare line feed instead.
const std::string kSee = "; see vxtflint.log\n";
// The stand-in flash tool's last line when a burn fails.
const std::string kBurnFailed = "error: burning failed: flash write verification failed at 0x00a40000";

// Every quiet failure must leave exactly one quillex line, last on stderr. Success and the
// dialogue modes must leave stderr empty.
TEST(ReasonLine, EachFailingQuietRunSaysWhyOnce) {
  auto none = [](sim::Machine&) {};
  auto nothing = [](sim::Server&) {};
  const Case cases[] = {
      {"report missing", {"-u", "in.xml"}, none, nothing, 2,
       "quillex: report in.xml could not be opened (No such file or directory)" + kSee},
      {"report unparsable", {"-u", "in.xml"}, none, [](sim::Server& s) { s.write_pkg_file("in.xml", "<report"); },
       2, "quillex: report in.xml could not be parsed" + kSee},
      {"report a directory", {"-u", "nic_fw"}, none, nothing, 2, "quillex: report nic_fw is not a regular file" + kSee},
      {"report without devices", {"-u", "in.xml"}, none,
       [](sim::Server& s) { s.write_pkg_file("in.xml", report("")); }, 2,
       "quillex: report in.xml lists no device" + kSee},
      {"report devices all refused", {"-u", "in.xml"}, none,
       [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("0c") + device("0d"))); }, 2,
       "quillex: 2 of 2 adapters were refused (0000:0c:00.0: no PCI function 0000:0c:00.0 on this server)" + kSee},
      {"report offers nothing", {"-u", "in.xml"}, [](sim::Machine& m) { m.catalogue.clear(); },
       [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("03") + device("08"))); }, 2,
       "quillex: no device of report in.xml could be updated" + kSee},
      {"report flash failed", {"-u", "in.xml"}, [](sim::Machine& m) { m.burn_fail = {"0000:03:00.0"}; },
       [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("03"))); }, 2,
       "quillex: 1 of 1 flashes failed (0000:03:00.0: the flash tool ended with status 1: " + kBurnFailed + ")" + kSee},
      {"one of two flashes failed", {"-s"}, [](sim::Machine& m) { m.burn_fail = {"0000:08:00.0"}; }, nothing, 2,
       "quillex: 1 of 2 flashes failed (0000:08:00.0: the flash tool ended with status 1: " + kBurnFailed + ")" + kSee},
      {"image outside nic_fw", {"-s"}, [](sim::Machine& m) { m.catalogue[0].fwFile = "../fw-3.bin"; }, nothing, 2,
       "quillex: 1 of 2 adapters was refused (0000:03:00.0: image ../fw-3.bin is outside nic_fw/)" + kSee},
      {"every adapter up to date", {"-s"},
       [](sim::Machine& m) {
         // Offering exactly the installed version leaves nothing to flash, which gives status 1
         // rather than 2.
         for (auto& e : m.catalogue) e.rom = "16.33.1048";
       },
       nothing, 1, "quillex: every adapter is up to date\n"},
      {"catalogue missing", {"-s"}, [](sim::Machine& m) { m.catalogue_present = false; }, nothing, 1,
       "quillex: catalogue nic_fw/NICFWData.xml could not be opened" + kSee},
      {"no adapter of this vendor", {"-d"},
       [](sim::Machine& m) {
         // Another vendor's ID, and the flash tool not recognising the function, together leave no
         // adapter of this vendor to report.
         for (auto& f : m.functions) {
           f.vendor = 0x8086;
           f.flint_knows = false;
         }
       },
       nothing, 2, "quillex: no Veltrix adapter was found on this server" + kSee},
      {"report not writable", {"-d", "gone/out.xml"}, none, nothing, 2,
       "quillex: report gone/out.xml could not be written" + kSee},
      {"Secure Boot without the tools", {"-s"}, [](sim::Machine& m) { m.mokutil_line = "SecureBoot enabled"; },
       nothing, 1, "quillex: Secure Boot is enabled and the vxt and flint tools are not installed\n"},
      {"packaged flash tool missing", {"-u", "in.xml"}, [](sim::Machine& m) { m.packaged_flint_present = false; },
       [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("03"))); }, 2,
       "quillex: ./nic_fw/vxtflint not found: run quillex in the firmware package directory or use -C\n"},
      // Nothing to say: success, and the modes with a dialogue.
      {"silent success", {"-s"}, none, nothing, 0, ""},
      {"interactive failure", {}, [](sim::Machine& m) { m.burn_fail = {"0000:03:00.0"}; }, nothing, 2, ""},
      {"assume-yes failure", {"-y"}, [](sim::Machine& m) { m.burn_fail = {"0000:03:00.0"}; }, nothing, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case keeps one case's changes out of the next.
    sim::Machine m = two_outdated();
    c.machine(m);
    sim::Server s(m);
    c.files(s);
    // The two answers serve the interactive case, which asks before each of the two flashes.
    const sim::Run r = s.run(c.args, "y\ny\n");
    EXPECT_EQ(c.status, r.status);
    // Other programs (the XML parser, the shell) may have said something before.
    EXPECT_EQ(c.err, last_line(r.err)) << r.err;
    // Exactly one "quillex: " line when a reason is expected, and none otherwise, so a reason
    // printed twice fails here even if the last line matches.
    EXPECT_EQ(c.err.empty() ? 0u : 1u, count(r.err, "quillex: ")) << r.err;
    if (c.err.empty()) {
      // For the silent and dialogue cases, no other program may write to stderr either.
      EXPECT_EQ("", r.err);
    }
    // The line goes to stderr only: stdout and the event log do not have it.
    EXPECT_EQ(std::string::npos, r.out.find("quillex: ")) << r.out;
    EXPECT_EQ(std::string::npos, r.log.find("quillex: ")) << r.log;
  }
}

// A shell starts background commands with SIGINT ignored; `q ARGS` runs quillex with the
// default disposition restored.
const std::string kDefineQ =
    std::string("q() { exec perl -e '$SIG{INT}=\"DEFAULT\"; exec @ARGV or die' '") + QUILLEX_BIN + "' \"$@\"; }\n";

TEST(ReasonLine, InterruptedFlashAndRefusedLock) {
  sim::Machine m = two_outdated();
  // A one-second flash keeps the first run inside vxtflint long enough for the second run and the
  // signal to reach it.
  m.burn_delay_ms = 1000;
  sim::Server s(m);
  // The brackets in the pgrep pattern keep it from matching the shell, whose own command line
  // holds the script text. The loop waits until the first run is really burning. Only then does
  // the second run start, while the first still holds the adapters, and only then is the first run
  // sent SIGTERM.
  const std::string script = kDefineQ +
                             "(q -s > /tmp/o 2> /tmp/e) & p=$!\n"
                             "while ! pgrep -f 'vxtflint -s -[y]' > /dev/null; do sleep 0.02; done\n"
                             "(q -s > /tmp/o2 2> /tmp/e2)\n"
                             "kill -TERM $p\n"
                             "wait $p\n";
  const sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 60);
  // 143 is 128 plus SIGTERM's number 15, the status `wait` passes on as the script's last command.
  ASSERT_EQ(143, r.status) << r.err;
  EXPECT_EQ("quillex: interrupted by SIGTERM during a firmware flash; the flash finished, no further adapter was "
            "flashed" + kSee,
            slurp(s.tmp_dir() + "/e"));
  // The refused run says why once, as before: no second line.
  const std::string refused = slurp(s.tmp_dir() + "/e2");
  // The refused run's stderr must begin with the lock message.
  EXPECT_EQ(0u, refused.find("FWUPG_ERROR: another quillex run is using the adapters of this server")) << refused;
  // The only line feed is the final character, so the refused run wrote just that one line.
  EXPECT_EQ(refused.size() - 1, refused.find('\n')) << refused;
}

}  // namespace
