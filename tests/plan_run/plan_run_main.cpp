// Plan equals run, on generated machines: for each machine (made from a seed) and each
// of -s, -s -f, -y and -u (and -s and -u with --parallel N), `--plan --json` and then the
// real run on the same server.
// The adapters planned as flash, with their images and in their order, must be exactly
// the burns the run started (argument vectors compared whole); every adapter of the plan
// must have the outcome in the run's summary that its plan says (a refusal is a failed
// or refused entry, a skip is never flashed). With --parallel N the run's burns are
// the plan's in any order within a wave, and each wave starts once the one before it,
// as the plan's "waves" show them, has ended. A failing machine is named by its seed:
// `quillex_plan_run --machines 1 --seed SEED` makes it again.
//
//   quillex_plan_run [--machines N] [--seed S] [--bin QUILLEX] [--keep] [--verbose]
//
// --bin runs another quillex binary than the build's;
// --keep keeps the simulated server of a machine that disagreed (its root is named);
// --verbose names every machine and counts the plans and reasons seen.
//
// Exit status: 0 every machine agreed, 1 some did not, 2 bad command line, 77 the
// simulated server cannot run here (not root, no namespaces).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim.h"

namespace {

using json = nlohmann::json;
using Args = std::vector<std::string>;

// A small deterministic generator (splitmix64): the same seed gives the same machine
// with any standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

 private:
  uint64_t state_;
};

std::string hex2(int v) {
  char b[8];
  snprintf(b, sizeof b, "%02x", v & 0xff);
  return b;
}

std::string hex4(int v) {
  char b[8];
  snprintf(b, sizeof b, "%04X", v & 0xffff);
  return b;
}

// Versions that order differently as text and as numbers (2.9 against 2.10).
const std::vector<std::string> kVersions = {"2.9.1000", "2.10.700", "2.10.1000", "2.10.999", "16.9.100", "16.35.2000"};

std::string image_text(const std::string& psid, const std::string& fw) {
  return "VELTRIX-SIM-IMAGE\nPSID=" + psid + "\nFW=" + fw + "\n";
}

// One vendor adapter of a generated machine.
struct Adapter {
  std::string addr, psid, fw, mac;
  int device = 0, subdevice = 0;
  bool queried = true;  // the flash tool reads its version and PSID
};

// A report device: the fields the report writer would write.
struct ReportDevice {
  std::string bus, dev, fn, psid, active, action, type = "ROM";
  int device = 0x7A00, subdevice = 0x7A10;
};

std::string report_xml(const std::vector<ReportDevice>& devices) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ostrel_rom_discovery version=\"2.0.0.0\">\n"
      "    <type value=\"VELTRIX_NIC\"/>\n    <version value=\"1.0.0\"/>\n    <devices>\n";
  int n = 0;
  for (const ReportDevice& d : devices) {
    out += "        <device>\n            <device_id value=\"eth" + std::to_string(n++) +
           "\"/>\n            <venid value=\"15B3\"/>\n            <devid value=\"" + hex4(d.device) +
           "\"/>\n            <subvenid value=\"15B3\"/>\n            <subdevid value=\"" + hex4(d.subdevice) +
           "\"/>\n            <macaddress value=\"02:5e:a7:00:00:00\"/>\n"
           "            <product_id value=\"Veltrix Streamline 600 100GbE\"/>\n            <busnumber value=\"" +
           d.bus + "\"/>\n            <devicenumber value=\"" + d.dev + "\"/>\n            <funcnumber value=\"" + d.fn +
           "\"/>\n            <slotnumber value=\"\"/>\n            <nictype value=\"VELTRIX\"/>\n"
           "            <fw_item>\n                <type value=\"" + d.type +
           "\"/>\n                <firmware_id value=\"" + d.psid +
           "\"/>\n                <version value=\"\"/>\n                <active_version value=\"" + d.active +
           "\"/>\n                <action value=\"" + d.action +
           "\"/>\n            </fw_item>\n        </device>\n";
  }
  return out + "    </devices>\n</ostrel_rom_discovery>\n";
}

// A generated machine: the description, the report for -u, and the image files that
// only the image-lookup program names.
struct Generated {
  sim::Machine machine;
  std::string report;
  std::vector<std::pair<std::string, std::string>> extra_images;  // nic_fw/ name, content
};

// The catalogue entries of one adapter: older, equal and newer versions, entries of
// equal versions, images missing, outside nic_fw/, without a name or looked up by name,
// images that state another PSID or another version.
void offers_for(Rng& rng, const Adapter& a, int serial, Generated* g) {
  const int n = rng.below(4);
  for (int k = 0; k < n; ++k) {
    sim::CatalogueEntry e;
    e.name = rng.chance(50) ? "Veltrix Streamline 600 100GbE" : "Veltrix Meridian 2x25GbE";
    e.devid = hex4(a.device);
    e.subdevid = hex4(a.subdevice);
    e.psid = a.psid;
    e.rom = rng.chance(30) ? a.fw : rng.pick(kVersions);
    const std::string base = "fw-" + std::to_string(serial) + "-" + std::to_string(k);
    e.fwFile = base + ".bin";
    switch (rng.below(20)) {
      case 0: e.write_image = false; break;                 // missing: the burn fails
      case 1: e.fwFile = "../" + base + ".bin"; break;      // outside nic_fw/
      case 2: e.fwFile = "/tmp/" + base + ".bin"; break;    // outside nic_fw/
      case 3: e.fwFile = "n/a"; break;                      // names no file
      case 4: e.fwFile = ""; break;                         // names no file
      case 5: e.image_psid = "VLX7AFFFFFFF"; break;        // PSID mismatch
      case 6: e.image_fw = "2.10.1"; break;                 // verification fails
      case 7:
      case 8: {                                             // named by the lookup program
        e.fwFile = "Pellam_" + base + ".bin";
        e.write_image = false;
        const int answer = rng.below(4);
        const std::string looked_up = "look-" + base + ".bin";
        g->extra_images.emplace_back(looked_up, image_text(a.psid, e.rom));
        if (answer == 0) g->machine.getvltxinfo_answer[a.addr] = "srv1#" + looked_up;
        if (answer == 1) g->machine.getvltxinfo_answer[a.addr] = "srv1";
        if (answer == 2) g->machine.getvltxinfo_answer[a.addr] = "srv1#" + looked_up + " extra";
        break;  // 3: no answer ("0")
      }
      default: break;
    }
    if (rng.chance(15) && k > 0) e.rom = g->machine.catalogue.back().rom;  // an equal version again
    g->machine.catalogue.push_back(e);
  }
}

ReportDevice device_of(Rng& rng, const Adapter& a) {
  ReportDevice d;
  d.bus = a.addr.substr(0, 7);
  d.dev = a.addr.substr(8, 2);
  d.fn = a.addr.substr(11, 1);
  d.psid = rng.chance(90) ? a.psid : "VLX7A0000999";
  d.device = a.device;
  d.subdevice = a.subdevice;
  d.active = rng.chance(85) ? a.fw : "n/a";
  d.action = rng.pick(std::vector<std::string>{"upgrade", "rewrite", "downgrade", "Nothing", ""});
  if (rng.chance(5)) d.type = "PXE";
  return d;
}

Generated generate(uint64_t seed) {
  Rng rng(seed);
  Generated g;
  sim::Machine& m = g.machine;
  m.mokutil_line = "SecureBoot disabled";
  if (rng.chance(15)) {  // the system's flash tool burns
    m.mokutil_line = "SecureBoot enabled";
    m.vxt_present = true;
    m.system_flint_present = true;
  }
  std::vector<Adapter> adapters;
  const int functions = 1 + rng.below(8);
  for (int i = 0; i < functions; ++i) {
    const int bus = 0x10 + i;
    if (rng.chance(15)) {  // another maker's NIC
      sim::Function f;
      f.addr = "0000:" + hex2(bus) + ":00.0";
      f.vendor = f.subvendor = 0x7AFE;
      f.device = 0x7A50;
      f.subdevice = 0x0001;
      f.flint_knows = false;
      f.ifnames = {"enp" + std::to_string(bus) + "s0"};
      m.functions.push_back(f);
      continue;
    }
    Adapter a;
    a.addr = "0000:" + hex2(bus) + ":00.0";
    a.device = 0x7A00 + rng.below(3);
    a.subdevice = 0x7A10 + rng.below(2);
    a.psid = "VLX7A00000" + hex2(bus);
    a.fw = rng.pick(kVersions);
    a.mac = "02:5e:a7:00:" + hex2(bus) + ":00";
    a.queried = rng.chance(92);
    sim::Function f;
    f.addr = a.addr;
    f.device = static_cast<uint16_t>(a.device);
    f.subdevice = static_cast<uint16_t>(a.subdevice);
    f.psid = a.psid;
    f.fw = a.fw;
    f.mac = a.mac;
    f.ifnames = {"ens" + std::to_string(bus) + "f0"};
    if (!a.queried) f.raw_query = "-E- the device is busy\n";
    m.functions.push_back(f);
    adapters.push_back(a);
    offers_for(rng, a, i, &g);
    if (rng.chance(25)) {  // its second function: the same PSID and MAC, unless not
      Adapter second = a;
      second.addr = "0000:" + hex2(bus) + ":00.1";
      if (rng.chance(25)) second.mac = "02:5e:a7:01:" + hex2(bus) + ":00";
      f.addr = second.addr;
      f.mac = second.mac;
      f.ifnames = {"ens" + std::to_string(bus) + "f1"};
      m.functions.push_back(f);
      adapters.push_back(second);
    }
    if (rng.chance(15)) m.burn_fail.insert(a.addr);
  }
  if (rng.chance(20)) {  // an entry that fits nothing on this server
    sim::CatalogueEntry e;
    e.name = "Veltrix Meridian 2x25GbE";
    e.devid = "7AFF";
    e.psid = "VLX7A0000777";
    e.rom = "2.10.700";
    e.fwFile = "other.bin";
    m.catalogue.push_back(e);
  }
  if (rng.chance(5)) m.getvltxinfo_rc = 3;

  std::vector<ReportDevice> report;
  const int devices = rng.below(9);
  for (int k = 0; k < devices; ++k) {
    const int kind = rng.below(20);
    if (kind < 12 && !adapters.empty()) {
      report.push_back(device_of(rng, rng.pick(adapters)));
    } else if (kind < 15 && !report.empty()) {  // a later listing, maybe in capitals
      ReportDevice d = rng.pick(report);
      if (rng.chance(50))
        for (char& c : d.bus) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (rng.chance(50)) d.action = "upgrade";
      report.push_back(d);
    } else if (kind < 17) {  // another maker's function, or none at all
      ReportDevice d;
      d.bus = "0000:7f";
      for (const sim::Function& f : m.functions)
        if (f.vendor != 0x15b3 && rng.chance(70)) d.bus = f.addr.substr(0, 7);
      d.dev = "00";
      d.fn = "0";
      d.psid = adapters.empty() ? "VLX7A0000001" : adapters[0].psid;
      d.active = "2.9.1000";
      d.action = "upgrade";
      report.push_back(d);
    } else {  // malformed addresses
      ReportDevice d;
      d.bus = rng.pick(std::vector<std::string>{"0000:1x", "0000:10;reboot", "10", "0000:10:00"});
      d.dev = "00";
      d.fn = rng.chance(50) ? "0" : "9";
      d.psid = "VLX7A0000010";
      d.active = "2.9.1000";
      d.action = "upgrade";
      report.push_back(d);
    }
  }
  g.report = report_xml(report);
  return g;
}

struct Mode {
  const char* name;
  Args args;
  bool silent_tool;
};

const Mode kModes[] = {
    {"silent", {"-s"}, true},
    {"silent-force", {"-s", "-f"}, true},
    {"assume-yes", {"-y"}, false},
    {"report", {"-u", "r.xml"}, true},
    {"silent", {"-s", "--parallel", "3"}, true},
    {"report", {"-u", "r.xml", "--parallel", "2"}, true},
};

bool side_by_side(const Mode& mode) {
  return std::find(mode.args.begin(), mode.args.end(), "--parallel") != mode.args.end();
}

// The outcomes in the run's summary that a planned adapter may have.
bool outcome_fits(const json& planned, const std::string& outcome) {
  const std::string plan = planned.value("plan", ""), reason = planned.value("reason", "");
  if (plan == "flash") return outcome == "flashed" || outcome == "failed";
  if (plan == "refuse")
    return reason == "the image-lookup program gave no image for it" || planned.value("query", "") == "failed"
               ? outcome == "failed"
               : outcome == "refused";
  if (plan != "skip") return false;
  if (reason == "nothing offered") return outcome == "not_offered";
  if (reason == "up to date") return outcome == "up_to_date";
  if (reason == "not asked by the report") return outcome == "declined";
  if (reason.rfind("not reached", 0) == 0) return outcome == "not_reached";
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Burns side by side: the plan's waves hold its flashes in order, and the run started
// each wave once every burn of the wave before had ended (the flash tool's own times).
std::string waves_followed(const json& doc, const std::vector<std::vector<std::string>>& expected,
                           const sim::Run& run) {
  const auto address = [](const std::vector<std::string>& argv) {
    const auto d = std::find(argv.begin(), argv.end(), "-d");
    return d != argv.end() && d + 1 != argv.end() ? *(d + 1) : std::string();
  };
  std::vector<std::string> planned, in_waves;
  for (const auto& b : expected) planned.push_back(address(b));
  if (!doc.contains("waves") || !doc["waves"].is_array()) return "the plan shows no waves";
  for (const json& wave : doc["waves"])
    for (const json& a : wave) in_waves.push_back(a.get<std::string>());
  if (in_waves != planned) return "the plan's waves (" + joined(in_waves) + ") are not its flashes (" + joined(planned) + ")";
  std::map<std::string, sim::Call> burn_of;
  for (const sim::Call& c : run.calls)
    if (!c.argv.empty() && c.argv.back() == "b") burn_of[address(c.argv)] = c;
  for (size_t w = 1; w < doc["waves"].size(); ++w)
    for (const json& later : doc["waves"][w])
      for (const json& earlier : doc["waves"][w - 1]) {
        const auto l = burn_of.find(later.get<std::string>()), e = burn_of.find(earlier.get<std::string>());
        if (l != burn_of.end() && e != burn_of.end() && l->second.start < e->second.end)
          return "the burn of " + l->first + " (wave " + std::to_string(w + 1) + ") started before the burn of " +
                 e->first + " (wave " + std::to_string(w) + ") had ended";
      }
  return "";
}

// Compares one mode's plan with its run; returns what disagreed ("" when nothing).
// How often each plan and reason came up, to show the variety the machines gave.
std::map<std::string, long> g_tally;

std::string compare(sim::Server& s, const Mode& mode, bool system_tool, const std::string& summary_name,
                    long* burned) {
  Args plan_args = mode.args;
  plan_args.insert(plan_args.end(), {"--plan", "--json"});
  const sim::Run plan = s.run(plan_args);
  Args run_args = mode.args;
  run_args.insert(run_args.end(), {"--summary", summary_name});
  const sim::Run run = s.run(run_args);
  *burned += static_cast<long>(run.burns().size());
  for (const sim::Run* r : {&plan, &run})
    if (r->err.find("Sanitizer") != std::string::npos || r->err.find("runtime error:") != std::string::npos)
      return "a sanitizer complained:\n" + r->err;
  if (plan.status != 0) {
    ++g_tally["(no plan: status " + std::to_string(plan.status) + ")"];
    // A plan fails only for a log or lock it cannot have (1) or an inventory or report
    // that fails (2); the run then fails as well, before any burn.
    if (plan.status != 1 && plan.status != 2) return "the plan ended with status " + std::to_string(plan.status);
    if (run.status == 0 || !run.burns().empty())
      return "the plan failed (status " + std::to_string(plan.status) + ") but the run did not (status " +
             std::to_string(run.status) + ", " + std::to_string(run.burns().size()) + " burns)";
    return "";
  }
  json doc;
  try {
    doc = json::parse(plan.out);
  } catch (const std::exception& e) {
    return std::string("the plan is no JSON document: ") + e.what();
  }
  if (doc.value("mode", "") != mode.name) return "the plan's mode is " + doc.value("mode", "");

  std::vector<std::vector<std::string>> expected;
  for (const json& a : doc["adapters"]) {
    std::string reason = a["reason"].get<std::string>();
    if (reason.find(" is outside nic_fw/") != std::string::npos) reason = "image ... is outside nic_fw/";
    if (reason.rfind("no valid PCI address", 0) == 0) reason = "no valid PCI address";
    if (reason.rfind("no PCI function", 0) == 0) reason = "no PCI function";
    if (reason.find("is not a Veltrix device") != std::string::npos) reason = "not a Veltrix device";
    if (reason.rfind("second function of", 0) == 0) reason = "second function of ...";
    ++g_tally[std::string(mode.name) + " " + a["plan"].get<std::string>() + ": " + reason];
    if (a["plan"] != "flash") continue;
    std::vector<std::string> argv{system_tool ? "flint" : "vxtflint"};
    if (mode.silent_tool) argv.push_back("-s");
    argv.insert(argv.end(), {"-y", "-d", a["address"].get<std::string>(), "-i",
                             "./nic_fw/" + a["image"].get<std::string>(), "b"});
    expected.push_back(argv);
  }
  std::vector<std::vector<std::string>> burns = run.burns();
  if (side_by_side(mode)) {
    if (std::string why = waves_followed(doc, expected, run); !why.empty()) return why;
    // Within a wave the burns start at once: their order in the tool's call log is any.
    std::sort(burns.begin(), burns.end());
    std::sort(expected.begin(), expected.end());
  }
  if (burns != expected) {
    std::string why = "planned burns differ from the run's:\n";
    for (const auto& b : expected) why += "    planned " + joined(b) + "\n";
    for (const auto& b : burns) why += "    burned  " + joined(b) + "\n";
    return why;
  }

  json summary;
  try {
    summary = json::parse(s.read_pkg_file(summary_name));
  } catch (const std::exception& e) {
    return std::string("the run's summary is no JSON document: ") + e.what();
  }
  // Later listings of a report's address and second functions of an adapter have no
  // entry of their own in the summary.
  std::vector<json> planned;
  for (const json& a : doc["adapters"])
    if (!(a["plan"] == "skip" && a["reason"] == "duplicate") && !a.contains("second_function_of")) planned.push_back(a);
  const json& entries = summary["adapters"];
  if (planned.size() != entries.size())
    return "the plan has " + std::to_string(planned.size()) + " adapters, the summary " +
           std::to_string(entries.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    const std::string outcome = entries[i].value("outcome", "");
    if (planned[i]["address"] != entries[i]["address"] || !outcome_fits(planned[i], outcome))
      return "adapter " + std::to_string(i) + " " + planned[i]["address"].get<std::string>() + ": planned " +
             planned[i]["plan"].get<std::string>() + " (" + planned[i]["reason"].get<std::string>() +
             "), the run's summary says " + entries[i]["address"].get<std::string>() + " " + outcome;
  }
  return "";
}

bool can_simulate() {
  return geteuid() == 0 &&
         std::system("unshare --mount --pid --fork --kill-child --mount-proc true >/dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long machines = 50;
  uint64_t seed = 1;
  bool verbose = false, keep = false;
  std::string bin;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--machines" && i + 1 < argc) machines = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--verbose") verbose = true;
    else if (a == "--keep") keep = true;
    else if (a == "--bin" && i + 1 < argc) bin = argv[++i];
    else {
      fprintf(stderr, "usage: quillex_plan_run [--machines N] [--seed S] [--bin QUILLEX] [--keep] [--verbose]\n");
      return 2;
    }
  }
  if (machines < 1) {
    fprintf(stderr, "quillex_plan_run: --machines needs a positive number\n");
    return 2;
  }
  if (!can_simulate()) {
    printf("plan_run skipped: the simulated server needs root and mount/PID namespaces\n");
    return 77;
  }
  const auto started = std::chrono::steady_clock::now();
  long failed = 0, runs = 0, burned = 0;
  for (long k = 0; k < machines; ++k) {
    const uint64_t machine_seed = seed + static_cast<uint64_t>(k);
    const Generated g = generate(machine_seed);
    sim::Server s(g.machine);
    if (!bin.empty()) s.set_quillex_bin(bin);
    s.write_pkg_file("r.xml", g.report);
    for (const auto& [name, content] : g.extra_images) s.write_pkg_file("nic_fw/" + name, content);
    const bool system_tool = g.machine.system_flint_present;
    std::string failures;
    for (const Mode& mode : kModes) {
      s.machine() = g.machine;  // the adapters' versions as generated, before every mode
      s.apply();
      const std::string label = std::string(mode.name) + (side_by_side(mode) ? "-parallel" : "");
      const std::string why = compare(s, mode, system_tool, "summary-" + label + ".json", &burned);
      runs += 2;
      if (!why.empty()) failures += "  " + joined(mode.args) + ": " + why + "\n";
    }
    if (!failures.empty()) {
      ++failed;
      if (keep) s.keep_root();
      printf("machine seed %llu: plan and run disagree%s\n%s", static_cast<unsigned long long>(machine_seed),
             keep ? (" (server kept in " + s.root() + ")").c_str() : "", failures.c_str());
    } else if (verbose) {
      printf("machine seed %llu: %zu functions, %zu catalogue entries: agreed\n",
             static_cast<unsigned long long>(machine_seed), g.machine.functions.size(), g.machine.catalogue.size());
    }
    fflush(stdout);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (verbose)
    for (const auto& [what, n] : g_tally) printf("%6ld  %s\n", n, what.c_str());
  printf("plan_run: %ld machines from seed %llu, %ld runs, %ld burns, %ld machines disagreed, %.1f s\n", machines,
         static_cast<unsigned long long>(seed), runs, burned, failed, seconds);
  return failed == 0 ? 0 : 1;
}
