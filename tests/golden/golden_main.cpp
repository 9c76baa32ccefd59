// The golden run: a fixed set of command lines, every mode, on the demo server and on
// hostile machines, each scenario on a fresh simulated server. Writes one file per
// scenario into OUT_DIR with, for every step, the exit status, stdout, stderr and the
// flash-tool calls, then the event log, the reports and the files left behind. What
// differs from run to run is normalised: log times, __LINE__ numbers of error texts,
// the server's root, the binary's path and scratch-file names. compare.sh diffs two such directories.
//   quillex_golden QUILLEX_BINARY OUT_DIR [SCENARIO-SUBSTRING]
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

struct Step {
  Step(Argv a, std::string in, std::string shell = "")
      : args(std::move(a)), input(std::move(in)), around(std::move(shell)) {}
  Argv args;
  std::string input;   // standard input
  std::string around;  // when set: a shell command that runs quillex as "$Q" "$@"
};

struct Scenario {
  std::string name;
  std::function<sim::Machine()> machine;
  std::function<void(sim::Server&)> prepare;  // files laid before the first step
  std::vector<Step> steps;
};

std::string g_bin;  // the binary under test, named in getopt's complaints

std::string normalise(std::string text) {
  for (size_t at; !g_bin.empty() && (at = text.find(g_bin)) != std::string::npos;) text.replace(at, g_bin.size(), "QUILLEX");
  static const std::regex kTime(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}\])");
  static const std::regex kLine(R"((vxtflint|common_utilities),[0-9]+)");
  static const std::regex kRoot(R"(/var/tmp/quillex-sim\.[A-Za-z0-9]+)");
  static const std::regex kScratch(R"(\bdata[A-Za-z0-9]{6}\b)");  // mkstemp's /tmp/dataXXXXXX
  text = std::regex_replace(text, kTime, "[TIME]");
  text = std::regex_replace(text, kLine, "$1,LINE");
  text = std::regex_replace(text, kRoot, "SIMROOT");
  return std::regex_replace(text, kScratch, "dataXXXXXX");
}

std::string quoted(const std::string& s) {
  std::string q;
  for (unsigned char c : s) {
    if (c == '\n')
      q += "\\n";
    else if (c < 0x20 || c == 0x7f || c == '\\')
      q += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      q += static_cast<char>(c);
  }
  return q;
}

std::string command_line(const Step& step) {
  std::string line = "quillex";
  for (const auto& a : step.args) line += " [" + quoted(a) + "]";
  if (!step.input.empty()) line += "  < \"" + quoted(step.input) + "\"";
  if (!step.around.empty()) line += "  in: " + step.around;
  return line;
}

// The names of the files under `dir` (recursively), sorted, normalised.
std::string file_list(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(normalise(fs::relative(it->path(), dir).string()) + (it->is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

std::string run_scenario(const Scenario& sc, const std::string& bin) {
  sim::Server s(sc.machine());
  s.set_quillex_bin(bin);
  if (sc.prepare) sc.prepare(s);
  const std::string before = file_list(s.pkg_dir());
  std::string out = "######## scenario " + sc.name + "\n";
  for (size_t i = 0; i < sc.steps.size(); ++i) {
    const Step& step = sc.steps[i];
    Argv shell{"/bin/sh", "-c", "Q=\"$0\"; " + step.around, bin};
    shell.insert(shell.end(), step.args.begin(), step.args.end());
    const sim::Run r = step.around.empty() ? s.run(step.args, step.input, 60) : s.run_command(shell, step.input, 60);
    out += "\n======== step " + std::to_string(i + 1) + ": " + command_line(step) + "\n";
    out += "-------- exit status " + std::to_string(r.status) + "\n";
    out += "-------- stdout\n" + normalise(r.out);
    out += "-------- stderr\n" + normalise(r.err);
    out += "-------- flash-tool calls\n";
    // Queries run side by side: the order within a run of them is not behaviour.
    std::vector<std::string> queries;
    for (const auto& call : r.flint_calls) {
      std::string line;
      for (const auto& a : call) line += "[" + quoted(a) + "] ";
      if (!call.empty() && call.back() == "q") {
        queries.push_back(line + "\n");
        continue;
      }
      std::sort(queries.begin(), queries.end());
      for (const auto& q : queries) out += q;
      queries.clear();
      out += line + "\n";
    }
    std::sort(queries.begin(), queries.end());
    for (const auto& q : queries) out += q;
  }
  out += "\n======== vxtflint.log\n" + normalise(s.read_pkg_file("vxtflint.log"));
  // Every XML file in the package directory (reports; the catalogue when it changed).
  const std::string after = file_list(s.pkg_dir());
  std::istringstream names(after);
  for (std::string name; std::getline(names, name);)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
      out += "\n======== file " + name + "\n" + normalise(s.read_pkg_file(name));
  if (after != before) out += "\n======== package files after the run\n" + after;
  out += "\n======== /tmp after the run\n" + file_list(s.tmp_dir());
  out += "\n======== adapter firmware after the run\n";
  for (const auto& f : s.machine().functions) out += f.addr + " " + f.fw + "\n";
  return out;
}

// ---- Machines ----------------------------------------------------------------------

sim::Machine demo() { return sim::demo_machine(); }

sim::Machine secure_boot_system_tool() {
  sim::Machine m = sim::demo_machine();
  m.mokutil_line = "SecureBoot enabled";
  m.vxt_present = true;
  m.vxt_status_rc = 3;
  m.system_flint_present = true;
  return m;
}

sim::Machine secure_boot_without_tools() {
  sim::Machine m = sim::demo_machine();
  m.mokutil_line = "SecureBoot enabled";
  return m;
}

sim::Function outdated(const std::string& addr, const std::string& psid, const std::string& mac) {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.fw = "16.33.1048";
  f.mac = mac;
  return f;
}

sim::CatalogueEntry entry(const std::string& psid, const std::string& rom, const std::string& file) {
  sim::CatalogueEntry e;
  e.name = "Meridian";
  e.devid = "7A17";
  e.psid = psid;
  e.rom = rom;
  e.fwFile = file;
  return e;
}

// Query outputs with NUL bytes, long lines, no PSID, no final line feed; an empty MAC.
sim::Machine odd_query_output() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  sim::Function a = outdated("0000:03:00.0", "VLX0000000017", "02:5e:a7:a1:03:00");
  a.raw_query = std::string("\xff\xfe\0junk\n", 8) + std::string(5000, 'x') + "\nFW Version: 16.33.1048\n" +
                "PSID:  VLX0000000017\nBase MAC: 02:5e:a7:a1:03:00";
  sim::Function b = outdated("0000:04:00.0", "VLX0000000018", "");
  b.raw_query = "FW Version: 16.33.1048\nBase MAC: \n";  // no PSID
  sim::Function c = outdated("0000:05:00.0", "VLX0000000019", "");
  c.raw_query = "FW Version: 16.33.1048\nPSID: VLX0000000019\nBase MAC:\n";  // empty MAC
  sim::Function d = outdated("0000:05:00.1", "VLX0000000019", "");
  d.raw_query = c.raw_query;
  m.functions = {a, b, c, d};
  m.catalogue = {entry("VLX0000000017", "16.35.2000", "a.bin"), entry("VLX0000000018", "16.35.2000", "b.bin"),
                 entry("VLX0000000019", "16.35.2000", "c.bin")};
  return m;
}

// A catalogue that breaks off midway, with attributes carried over between elements.
sim::Machine broken_catalogue() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {outdated("0000:03:00.0", "VLX0000000017", "02:5e:a7:a1:03:00"),
                 outdated("0000:04:00.0", "VLX0000000018", "02:5e:a7:a1:04:00")};
  m.catalogue_xml =
      "<?xml version=\"1.0\"?>\n<NICFWData>\n"
      "<Firmware name=\"Meridian\" venid=\"15B3\" devid=\"7A17\" subvenid=\"15B3\" PSID=\"VLX0000000017\" "
      "subdevid=\"7A06\" rom=\"16.35.2000\" fwFile=\"a.bin\"/>\n"
      "<Firmware subvenid=\"15B3\" subdevid=\"7A06\" rom=\"16.9.1000\" fwFile=\"a-old.bin\"/>\n"
      "<Firmware name=\"Meridian &amp; more\" PSID=\"VLX0000000018\" subvenid=\"15B3\" subdevid=\"7A06\" "
      "rom=\"16.35.2000\" fwFile=\"b.bin\"/>\n"
      "<Firmware name=\"broken\" <<<\n</NICFWData>\n";
  return m;
}

sim::Machine no_catalogue() {
  sim::Machine m = sim::demo_machine();
  m.catalogue_present = false;
  return m;
}

// One burn fails, one is refused for a PSID mismatch, one succeeds; image lookups for
// "Pellam" images answer or fail.
sim::Machine failing_burns() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {outdated("0000:03:00.0", "VLX0000000017", "02:5e:a7:a1:03:00"),
                 outdated("0000:04:00.0", "VLX0000000018", "02:5e:a7:a1:04:00"),
                 outdated("0000:05:00.0", "VLX0000000019", "02:5e:a7:a1:05:00"),
                 outdated("0000:06:00.0", "VLX0000000020", "02:5e:a7:a1:06:00")};
  m.catalogue = {entry("VLX0000000017", "16.35.2000", "a.bin"), entry("VLX0000000018", "16.35.2000", "b.bin"),
                 entry("VLX0000000019", "16.35.2000", "Pellam-c.bin"),
                 entry("VLX0000000020", "16.35.2000", "Pellam-d.bin")};
  m.catalogue[1].image_psid = "VLX0000000099";
  m.burn_fail = {"0000:03:00.0"};
  m.getvltxinfo_answer = {{"0000:05:00.0", "srv1#Pellam-c.bin 2"}};
  return m;
}

// Offers whose image names no file: "n/a" for one adapter, nothing for another; a third
// adapter's offer is an ordinary one.
sim::Machine unnamed_images() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {outdated("0000:03:00.0", "VLX0000000017", "02:5e:a7:00:03:00"),
                 outdated("0000:04:00.0", "VLX0000000018", "02:5e:a7:00:04:00"),
                 outdated("0000:05:00.0", "VLX0000000019", "02:5e:a7:00:05:00")};
  m.catalogue = {entry("VLX0000000017", "16.35.2000", "n/a"), entry("VLX0000000018", "16.35.2000", ""),
                 entry("VLX0000000019", "16.35.2000", "c.bin")};
  return m;
}

sim::Machine no_network_functions() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  sim::Function f;
  f.addr = "0000:00:1f.0";
  f.vendor = 0x8086;
  f.device = 0x1521;
  f.pci_class = 0x0c0500;
  f.flint_knows = false;
  m.functions = {f};
  return m;
}

// ---- Preparations ------------------------------------------------------------------

void log_is_a_directory(sim::Server& s) { fs::create_directory(s.pkg_dir() + "/vxtflint.log"); }

// A report with odd bus fields, a duplicate, an absent address and another vendor's.
void hostile_report(sim::Server& s) {
  auto device = [](const std::string& bus, const std::string& psid, const std::string& action) {
    return "<device><device_id value=\"eth\"/><venid value=\"15B3\"/><devid value=\"7A17\"/>"
           "<subvenid value=\"15B3\"/><subdevid value=\"7A07\"/><macaddress value=\"02:5e:a7:a1:03:00\"/>"
           "<product_id value=\"Meridian\"/><busnumber value=\"" + bus + "\"/><devicenumber value=\"00\"/>"
           "<funcnumber value=\"0\"/><slotnumber value=\"\"/><nictype value=\"VELTRIX\"/><fw_item>"
           "<type value=\"ROM\"/><firmware_id value=\"" + psid + "\"/><version value=\"16.35.2000\"/>"
           "<active_version value=\"16.33.1048\"/><action value=\"" + action + "\"/><duration value=\"210\"/>"
           "<message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
  };
  s.write_pkg_file("hostile.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\">"
                   "<type value=\"VELTRIX_NIC\"/><devices>\n" +
                       device("0000:03", "VLX0000000017", "upgrade") + device("0000:03", "VLX0000000017", "upgrade") +
                       device("0000:03;touch x", "VLX0000000017", "upgrade") +
                       device("0000:42", "VLX0000000017", "rewrite") + device("0000:01", "VLX0000000017", "upgrade") +
                       device("0000:af", "VLX0000000015", "Nothing") + "</devices></ostrel_rom_discovery>\n");
}

// ---- The command lines -------------------------------------------------------------

std::vector<Step> every_mode() {
  return {
      {{"-h"}, ""},
      {{"-x"}, ""},
      {{"-c", "-d"}, ""},
      {{"/c"}, ""},
      {{"eth0", "-bootenable", "rom"}, ""},
      {{"-c"}, ""},
      {{"-d"}, ""},
      {{"-d", "other.xml"}, ""},
      {{"-u", "missing.xml"}, ""},
      {{}, ""},                           // interactive, end of input at once
      {{}, "n\nn\nn\nn\n"},               // interactive, every answer no
      {{"-p"}, "q\n"},
      {{}, "\ny\nc\n"},                   // default, yes, then "this one only"
      {{"-c"}, ""},
      {{"-d"}, ""},
      {{"-u"}, ""},                       // nothing left to flash
  };
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  const std::vector<std::pair<std::string, std::function<sim::Machine()>>> machines = {
      {"demo", demo},
      {"secure-boot-system-tool", secure_boot_system_tool},
      {"secure-boot-without-tools", secure_boot_without_tools},
      {"odd-query-output", odd_query_output},
      {"broken-catalogue", broken_catalogue},
      {"no-catalogue", no_catalogue},
      {"failing-burns", failing_burns},
      {"no-network-functions", no_network_functions},
      {"unnamed-images", unnamed_images},
  };
  for (const auto& [name, machine] : machines) {
    all.push_back({name + ".dialogue", machine, nullptr, every_mode()});
    all.push_back({name + ".silent", machine, nullptr, {{{"-s"}, ""}, {{"-c"}, ""}, {{"-s"}, ""}}});
    all.push_back({name + ".silent-force", machine, nullptr, {{{"-s", "-f"}, ""}, {{"-s", "-F"}, ""}}});
    all.push_back({name + ".assume-yes", machine, nullptr, {{{"-y"}, ""}}});
    all.push_back({name + ".report", machine, nullptr,
                   {{{"-d", "r.xml"}, ""}, {{"-u", "r.xml"}, ""}, {{"-u", "-s", "r.xml"}, ""}, {{"-d"}, ""}}});
  }
  all.push_back({"demo.log-is-a-directory", demo, log_is_a_directory,
                 {{{"-c"}, ""}, {{"-d"}, ""}, {{"-s"}, ""}, {{"-u"}, ""}, {{}, "y\n"}}});
  all.push_back({"demo.hostile-report", demo, hostile_report, {{{"-u", "hostile.xml"}, ""}, {{"-c"}, ""}}});
  // Another run holds the flashing lock (where this and earlier versions keep it).
  const std::string locked = "mkdir -p /run/lock /run/quillex && exec flock -o /run/lock/quillex.lock "
                             "flock -o /run/quillex/quillex.lock \"$Q\" \"$@\"";
  all.push_back({"demo.lock-held", demo, nullptr,
                 {{{"-s"}, "", locked}, {{"-u"}, "", locked}, {{}, "y\n", locked}, {{"-c"}, "", locked},
                  {{"-d"}, "", locked}}});
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s QUILLEX_BINARY OUT_DIR [SCENARIO-SUBSTRING]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string bin = fs::absolute(argv[1]).string(), dir = argv[2];
  g_bin = bin;
  fs::create_directories(dir);
  int n = 0;
  for (const Scenario& sc : scenarios()) {
    if (argc > 3 && sc.name.find(argv[3]) == std::string::npos) continue;
    std::ofstream(dir + "/" + sc.name + ".txt", std::ios::binary) << run_scenario(sc, bin);
    ++n;
  }
  printf("%d scenarios written to %s\n", n, dir.c_str());
  return 0;
}
