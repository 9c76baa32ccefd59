// The hostile-input harness for end-to-end tests on the simulated server: one adapter
// that a silent update flashes, report and catalogue builders, a replaceable flash tool,
// and a table runner that checks what every case must hold: the run ends by itself with
// a status below 128, burns exactly what the case lists, and leaves a well-formed log.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "output.h"
#include "sim.h"

namespace hostile {

using namespace std::string_literals;
using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

using namespace std::string_literals;
using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

inline constexpr int kTimeout = 60;  // seconds; a run still going then has hung
inline const std::string kAddr = "0000:03:00.0";
inline const std::string kImage = "fw-7A17-16.35.2000.bin";
inline const std::string kTags[] = {"[INFO]     ", "[WARNING]  ", "[ERROR]    "};

// Where the event log is not well-formed, or "" when it is. An entry starts a line with
// one of the three 11-character tags, " [", the 24-character time as ctime writes it
// and "] ". Entry texts may span lines (prompts, command lines, texts starting with a
// line feed), so other lines are taken as continuations, empty ones included, whatever
// bytes they hold besides NUL; but a continuation that begins with "[" looks like a
// broken or forged entry and is refused. The log holds no NUL byte and, when not empty,
// starts with an entry and ends with a line feed.
inline std::string log_fault(const std::string& log) {
  static const std::regex kTime(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4})");
  if (log.find('\0') != std::string::npos) return "NUL byte at " + std::to_string(log.find('\0'));
  if (log.empty()) return "";
  if (log.back() != '\n') return "no final line feed";
  size_t pos = 0;
  for (int n = 1; pos < log.size(); ++n) {
    const size_t end = log.find('\n', pos);
    const std::string line = log.substr(pos, end - pos);
    pos = end + 1;
    bool header = false;
    for (const std::string& tag : kTags) {
      if (line.compare(0, tag.size(), tag) != 0) continue;
      header = line.size() >= tag.size() + 28 && line.compare(tag.size(), 2, " [") == 0 &&
               line.compare(tag.size() + 26, 2, "] ") == 0 &&
               std::regex_match(line.substr(tag.size() + 2, 24), kTime);
    }
    if (n == 1 && !header) return "line 1 is no entry: " + line.substr(0, 80);
    if (!header && !line.empty() && line[0] == '[') return "line " + std::to_string(n) + ": " + line.substr(0, 80);
  }
  return "";
}


inline Argv burn(const std::string& addr, const std::string& image, bool silent) {
  Argv a{"vxtflint"};
  if (silent) a.push_back("-s");
  for (const std::string& s : {"-y"s, "-d"s, addr, "-i"s, "./nic_fw/" + image, "b"s}) a.push_back(s);
  return a;
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

inline sim::Function adapter(const std::string& addr) {
  sim::Function f;
  f.addr = addr;
  f.psid = "VLX0000000017";
  f.fw = "16.33.1048";
  f.mac = "02:5e:a7:a1:03:00";
  return f;
}

inline sim::CatalogueEntry offer(const std::string& rom, const std::string& file) {
  sim::CatalogueEntry e;
  e.name = "Meridian";
  e.devid = "7A17";
  e.psid = "VLX0000000017";
  e.rom = rom;
  e.fwFile = file;
  return e;
}

// One adapter at kAddr running 16.33.1048, offered 16.35.2000: a silent update flashes it.
inline sim::Machine base() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {adapter(kAddr)};
  m.catalogue = {offer("16.35.2000", kImage)};
  return m;
}

// The fitting catalogue element for the base adapter.
inline std::string fitting_element(const std::string& name = "Meridian", const std::string& file = kImage) {
  return "<Firmware name=\"" + name + "\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000017\" "
         "subdevid=\"7A06\" rom=\"16.35.2000\" fwFile=\"" + file + "\"/>\n";
}

inline std::string catalogue(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NICFWData>\n" + body + "</NICFWData>\n";
}

// A report device for the adapter at 0000:<bus>:00.0; `action` is the action element's
// attributes.
inline std::string device(const std::string& bus, const std::string& action = "value=\"upgrade\"",
                   const std::string& psid = "VLX0000000017", const std::string& name = "Meridian",
                   const std::string& mac = "02:5e:a7:a1:03:00") {
  return "<device><device_id value=\"eth" + bus + "\"/><venid value=\"15B3\"/><devid value=\"7A17\"/>"
         "<subvenid value=\"15B3\"/><subdevid value=\"7A06\"/><macaddress value=\"" + mac + "\"/>"
         "<product_id value=\"" + name + "\"/><busnumber value=\"0000:" + bus + "\"/><devicenumber value=\"00\"/>"
         "<funcnumber value=\"0\"/><slotnumber value=\"\"/><nictype value=\"VELTRIX\"/><fw_item>"
         "<type value=\"ROM\"/><firmware_id value=\"" + psid + "\"/><version value=\"16.35.2000\"/>"
         "<active_version value=\"16.33.1048\"/><action " + action + "/><duration value=\"210\"/>"
         "<message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
}

inline std::string report(const std::string& devices, const std::string& doctype = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
         "<ostrel_rom_discovery version=\"2.0.0.0\"><type value=\"VELTRIX_NIC\"/><alt_name value=\"" + kToolTitle +
         "\"/><version value=\"1.0.0\"/><takes_effect value=\"reboot\"/><devices>\n" + devices +
         "</devices></ostrel_rom_discovery>\n";
}

inline const std::string kUpgrade = "value=\"upgrade\"";

// Replaces ./nic_fw/vxtflint by a script that hands queries to the real stand-in (copied
// beside it as vxtflint.real) and runs `on_burn` for burns. The burn helpers below are
// meant for it.
inline void replace_flash_tool(sim::Server& s, const std::string& on_burn) {
  const std::string dir = s.pkg_dir() + "/nic_fw";
  fs::copy_file(dir + "/vxtflint", dir + "/vxtflint.real", fs::copy_options::overwrite_existing);
  s.write_pkg_file("nic_fw/vxtflint",
                   "#!/bin/bash\n"
                   "export LC_ALL=C\n"
                   "real=\"$(dirname \"$0\")/vxtflint.real\"\n"
                   "if [ \"${!#}\" != b ]; then exec -a \"$0\" \"$real\" \"$@\"; fi\n"
                   // Records the burn call as the stand-in does, argument 0 as passed.
                   "record() { rec=\"$(($# + 1))\"$'\\n'\"8:vxtflint\"$'\\n'; for a in \"$@\"; do "
                   "rec+=\"${#a}:$a\"$'\\n'; done; printf '%s' \"$rec\" >> \"$QUILLEX_SIM_STATE/calls\"; }\n" +
                       on_burn + "\n");
  fs::permissions(dir + "/vxtflint", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The real stand-in's burn, with argument 0 as the product passes it.
inline const std::string kRealBurn = "exec -a vxtflint \"$real\" \"$@\"";
inline const std::string kTenMegabytes = "yes 'Burning image: 50%' | head -c 10485760";

struct Case {
  std::string name;
  std::function<void(sim::Machine&)> machine;     // changes to base()
  std::function<void(sim::Server&)> prepare;      // files laid before the run
  Argv args;                                      // quillex's arguments
  std::string input;                              // standard input
  std::vector<Argv> burns;                        // exactly the burns this run makes
  std::function<void(sim::Server&, const sim::Run&)> check;  // further checks
  std::string shell;                              // when set: run by /bin/sh -c in the package
                                                  // directory, with $Q the quillex binary
};

inline void run_case(const Case& c, int timeout_s = kTimeout) {
  SCOPED_TRACE(c.name);
  sim::Machine m = base();
  if (c.machine) c.machine(m);
  sim::Server s(m);
  if (c.prepare) c.prepare(s);
  const sim::Run r = c.shell.empty()
                         ? s.run(c.args, c.input, timeout_s)
                         : s.run_command({"/bin/sh", "-c", "Q='" QUILLEX_BIN "'; " + c.shell}, c.input, timeout_s);
  EXPECT_LT(r.status, 128) << r.err.substr(0, 2000);
  EXPECT_GE(r.status, 0);
  // Under the sanitizer build a report may not end the run (leaks, recoverable checks).
  EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error:")) << r.err.substr(0, 3000);
  EXPECT_EQ(c.burns, r.burns());
  EXPECT_EQ("", log_fault(r.log)) << r.log.substr(0, 3000);
  if (c.check) c.check(s, r);
}

}  // namespace hostile
