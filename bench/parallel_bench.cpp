// Benchmarks of the inventory with queries side by side and the streaming catalogue, on
// the simulated server. Prints figures; asserts nothing.
//
//   parallel_bench QUILLEX_BIN [RUNS]            all the tables below
//   parallel_bench --time RUNS -- CMD...         (inside the simulated server)
//
// In --time mode CMD runs RUNS times, output to /dev/null; per run it prints
// "wall_ms own_peak_kib" (the peak is CMD's own VmHWM, sampled every half millisecond).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "sim.h"

namespace {

std::string self_path;

std::string fmt(const char* f, unsigned v) {
  char b[64];
  snprintf(b, sizeof b, f, v);
  return b;
}

// Pads 100 + i to ten digits, so adapter 5 gets "VLX0000000105"; adapter() gives the same PSID to
// both ports, so its three catalogue lines fit it.
std::string psid_of(unsigned i) { return fmt("VLX%010u", 100 + i); }

// One catalogue line.
std::string firmware(const std::string& name, const std::string& devid, const std::string& subdevid,
                     const std::string& psid, const std::string& rom) {
  // venid and subvenid are fixed at 15B3, and the file name is built from PSID and rom: PSID
  // VLX0000000100 with rom 16.30.1000 names fw-VLX0000000100-16.30.1000.bin.
  return "<Firmware name=\"" + name + "\" venid=\"15B3\" devid=\"" + devid + "\" subvenid=\"15B3\" subdevid=\"" +
         subdevid + "\" PSID=\"" + psid + "\" rom=\"" + rom + "\" fwFile=\"fw-" + psid + "-" + rom + ".bin\"/>\n";
}

// A catalogue of `entries` lines: three for each of `adapters` adapters spread through
// it, the rest for other PSIDs.
std::string catalogue(size_t entries, unsigned adapters) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NICFWData>\n";
  // Worked case: 5,000 entries for 32 adapters gives fitting = 96 and every = 52, so a fitting
  // line lands at d = 26, 78, …, 4966, and all 96 fit. With no adapters, every = entries + 1 and
  // no fitting line is written.
  const size_t fitting = 3u * adapters;
  const size_t every = fitting ? std::max<size_t>(1, entries / fitting) : entries + 1;
  size_t next = 0;
  for (size_t d = 0; d < entries; ++d) {
    // A fitting line takes the place of a decoy at that index, so the document always holds
    // exactly `entries` lines. For one adapter and 5,000 entries, every = 1666 and the three
    // fitting lines sit at d = 833, 2499 and 4165.
    if (d % every == every / 2 && next < fitting) {
      // Three consecutive fitting lines belong to one adapter, with rom minors 30, 31 and 32 from
      // next % 3.
      const unsigned a = static_cast<unsigned>(next / 3);
      xml += firmware("Meridian model " + std::to_string(a), "7A17", "7A06", psid_of(a),
                      "16." + std::to_string(30 + next % 3) + "." + std::to_string(1000 + a));
      ++next;
      continue;
    }
    // Decoy PSIDs are VLX9 followed by nine digits, while psid_of gives a leading 0 for the
    // adapter counts used here, so decoys never match an adapter.
    xml += firmware("VX other model " + std::to_string(d % 97), "7A17", fmt("%04X", static_cast<unsigned>(d % 13)),
                    fmt("VLX9%09u", static_cast<unsigned>(d)), "16." + std::to_string(d % 40) + ".1000");
  }
  return xml + "</NICFWData>\n";
}

sim::Function adapter(unsigned i, unsigned port) {
  sim::Function f;
  // The bus is 0x10 + i and port 1 only changes the function suffix; both ports share the
  // adapter's PSID and MAC.
  f.addr = fmt("0000:%02x:00", 0x10 + i) + (port ? ".1" : ".0");
  f.psid = psid_of(i);
  f.fw = "16.33.1048";
  f.mac = fmt("02:5e:a7:00:%02x:00", i);
  return f;
}

// Foreign NICs come first, on buses 1 + i, alternating vendors 0x14e4 and 0x8086. query_delay_ms
// is set per machine, so every table built here gets the same delay for each query.
sim::Machine machine(unsigned adapters, bool dual, unsigned foreign, size_t entries, int delay_ms) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.query_delay_ms = delay_ms;
  for (unsigned i = 0; i < foreign; ++i) {
    sim::Function f;
    f.addr = fmt("0000:%02x:00.0", 1 + i);
    f.vendor = i % 2 ? 0x8086 : 0x14e4;
    f.device = i % 2 ? 0x1521 : 0x16d7;
    f.subvendor = f.vendor;
    f.flint_knows = false;
    m.functions.push_back(f);
  }
  for (unsigned i = 0; i < adapters; ++i)
    for (unsigned port = 0; port < (dual ? 2u : 1u); ++port) m.functions.push_back(adapter(i, port));
  m.catalogue_xml = catalogue(entries, adapters);
  return m;
}

// Runs `cmd` with its own peak sampled; a status other than 0 or 2 is said.
bench::CommandRun run_once(const std::vector<std::string>& cmd) {
  const bench::CommandRun r = bench::run_measured(cmd, true);
  // Both 0 and 2 pass. Any other status prints a FAILED line, which measure() looks for in the
  // captured output.
  if (r.status != 0 && r.status != 2) printf("FAILED %s status %d\n", cmd[0].c_str(), r.status);
  return r;
}

struct Figures {
  double ms = 0;       // median wall time
  double peak_kib = 0;  // median of the own peaks
};

// Runs `cmd` inside `server` `runs` times through this program's --time mode.
Figures measure(sim::Server& server, const std::vector<std::string>& cmd, int runs) {
  // This builds "self --time RUNS -- CMD…", which is exactly the shape main's first check accepts.
  std::vector<std::string> argv{self_path, "--time", std::to_string(runs), "--"};
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  sim::Run r = server.run_command(argv, "", 1200);
  // Any failure ends the whole program, so no table is printed with missing rows.
  if (r.status != 0 || r.out.find("FAILED") != std::string::npos) {
    std::cerr << "parallel_bench: measuring failed (status " << r.status << ")\n" << r.out << r.err;
    exit(1);
  }
  std::vector<double> ms, kib;
  std::istringstream in(r.out);
  double a, b;
  // This reads "wall_ms own_peak_kib" pairs until parsing stops. If no pair is read, median()
  // yields 0 for both figures.
  while (in >> a >> b) {
    ms.push_back(a);
    kib.push_back(b);
  }
  return Figures{bench::median(ms), bench::median(kib)};
}

std::string quillex_bin;

void inventory_table(int runs) {
  // The "x delay" column divides by this: a median of 600 ms prints 2.40.
  constexpr int kDelay = 250;
  sim::Server server(machine(32, true, 8, 5000, kDelay));
  const Figures q = measure(server, {quillex_bin, "-c"}, runs);
  // The old design: three queries per listed function, one after the other, each
  // through the shell (the floor of bench/inventory.sh at the same delay).
  std::string loop = "for a in";
  // Only port .0 of each adapter is queried: 32 addresses × 3 queries = 96, each in a nested sh
  // whose output is captured by $(...).
  for (unsigned i = 0; i < 32; ++i) loop += " " + adapter(i, 0).addr;
  loop += "; do for p in 1 2 3; do x=$(sh -c \"./nic_fw/vxtflint -d $a q 2>&1\"); done; done";
  // The old design is measured once, however many runs are asked for.
  const Figures old = measure(server, {"/bin/sh", "-c", loop}, 1);
  printf("\n== Inventory: quillex -c, 32 dual-port adapters + 8 other NICs, 5,000-entry catalogue, %d ms a query\n",
         kDelay);
  printf("%-44s %10s %8s %14s\n", "", "median ms", "x delay", "own peak KiB");
  printf("%-44s %10.0f %8.2f %14.0f\n", "quillex -c (one query per function, 16 at once)", q.ms, q.ms / kDelay,
         q.peak_kib);
  printf("%-44s %10.0f %8.2f %14s\n", "old design: 96 sequential queries (1 run)", old.ms, old.ms / kDelay, "-");
  printf("speed-up against the old design: %.1fx (goal: <= 2x the floor of %d ms)\n", old.ms / q.ms, kDelay);
}

void scaling_table(int runs) {
  printf("\n== Scaling: wall time and own peak RSS of quillex -c (median of %d runs)\n", runs);
  printf("%-46s %10s %14s\n", "", "median ms", "own peak KiB");
  // The first loop varies the adapter count, each adapter single-port with no foreign NICs and a
  // fixed 5,000 entries. The second keeps one adapter with no delay and grows only the catalogue,
  // so its cost shows on its own.
  for (unsigned n : {1u, 8u, 32u, 100u}) {
    sim::Server server(machine(n, false, 0, 5000, 250));
    const Figures f = measure(server, {quillex_bin, "-c"}, runs);
    printf("%-46s %10.0f %14.0f\n", (std::to_string(n) + " adapters, 250 ms a query, 5,000 entries").c_str(), f.ms,
           f.peak_kib);
  }
  for (size_t n : {5000ul, 50000ul, 500000ul}) {
    sim::Server server(machine(1, false, 0, n, 0));
    const Figures f = measure(server, {quillex_bin, "-c"}, runs);
    printf("%-46s %10.0f %14.0f\n", (std::to_string(n) + " catalogue entries, 1 adapter, no delay").c_str(), f.ms,
           f.peak_kib);
  }
}

void catalogue_pass(int runs) {
  sim::Server server(machine(1, false, 0, 500000, 0));
  struct stat st {};
  // The catalogue's size is read only for the heading's MB figure.
  stat((server.pkg_dir() + "/nic_fw/NICFWData.xml").c_str(), &st);
  std::vector<double> q, x;
  double q_kib = 0, x_kib = 0;
  for (int i = 0; i < runs; ++i) {  // alternately, so that load changes hit both
    // Each call is one run, so its "median" is that run's value. The own peaks keep the largest
    // seen, not a median.
    const Figures a = measure(server, {quillex_bin, "-c"}, 1);
    // This is a reference pass over the same catalogue file, used as the ratio's denominator.
    const Figures b = measure(server, {"xmllint", "--stream", "--noout", "nic_fw/NICFWData.xml"}, 1);
    q.push_back(a.ms);
    x.push_back(b.ms);
    q_kib = std::max(q_kib, a.peak_kib);
    x_kib = std::max(x_kib, b.peak_kib);
  }
  printf("\n== Catalogue pass: 500,000 entries (%.1f MB), median of %d alternating runs\n", st.st_size / 1e6, runs);
  printf("%-44s %10s %14s\n", "", "median ms", "own peak KiB");
  printf("%-44s %10.0f %14.0f\n", "quillex -c (1 adapter, whole run)", bench::median(q), q_kib);
  printf("%-44s %10.0f %14.0f\n", "xmllint --stream --noout", bench::median(x), x_kib);
  printf("ratio quillex/xmllint: %.2f (goal <= 1.25)\n", bench::median(q) / bench::median(x));
}

void memory_limits(int runs) {
  printf("\n== Memory bounds of quillex -c with one adapter (own peak RSS, median of %d runs)\n", runs);
  {
    // This is a catalogue larger than any in catalogue_pass, checked against the 16 MiB own-peak
    // limit.
    size_t entries = 620000;
    sim::Server server(machine(1, false, 0, entries, 0));
    struct stat st {};
    stat((server.pkg_dir() + "/nic_fw/NICFWData.xml").c_str(), &st);
    const Figures f = measure(server, {quillex_bin, "-c"}, runs);
    printf("catalogue of %zu entries, %.1f MiB: %.0f KiB (%.1f MiB; limit 16 MiB), %.0f ms\n", entries,
           st.st_size / 1048576.0, f.peak_kib, f.peak_kib / 1024, f.ms);
  }
  {
    sim::Server server(machine(1, false, 0, 5000, 0));
    // A flash tool whose PSID line is 1 GiB long.
    const std::string tool = server.pkg_dir() + "/nic_fw/vxtflint";
    // This replaces the tool with a script that prints a version, then a PSID of 1073741824 (1
    // GiB) 'P' bytes made by head and tr, then a MAC. chmod restores the execute bit the rewrite
    // may lose.
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\n"
                                            "echo 'FW Version:            16.33.1048'\n"
                                            "printf 'PSID:                  '\n"
                                            "head -c 1073741824 /dev/zero | tr '\\0' P\n"
                                            "echo\n"
                                            "echo 'Base MAC:              02:5e:a7:00:10:00'\n";
    chmod(tool.c_str(), 0755);
    const Figures f = measure(server, {quillex_bin, "-c"}, runs);
    printf("query with a 1 GiB PSID line: %.0f KiB (%.1f MiB), %.0f ms\n", f.peak_kib, f.peak_kib / 1024, f.ms);
  }
}

// This prints one "wall_ms own_peak_kib" line per run; any FAILED line from run_once comes before
// its own figures.
int time_mode(int runs, const std::vector<std::string>& cmd) {
  for (int i = 0; i < runs; ++i) {
    const bench::CommandRun s = run_once(cmd);
    printf("%.3f %ld\n", s.ms, s.own_peak_kib);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[3] must be "--"; everything after it is the command, with its argv[0] looked up in PATH.
  if (argc >= 4 && std::string(argv[1]) == "--time" && std::string(argv[3]) == "--")
    return time_mode(atoi(argv[2]), std::vector<std::string>(argv + 4, argv + argc));
  if (argc < 2) {
    fprintf(stderr, "usage: parallel_bench QUILLEX_BIN [RUNS] [SECTIONS: i s c m]\n");
    return 2;
  }
  self_path = bench::self_exe();
  if (self_path.empty()) return 2;
  char real[4096];
  quillex_bin = realpath(argv[1], real) ? real : argv[1];
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  // Letters pick tables, with all four by default. They always run in the order i, s, c, m,
  // whatever the order of the letters.
  const std::string sections = argc > 3 ? argv[3] : "iscm";
  // Only the first field, the one-minute load average, is read, here and again at the end, so a
  // change in load during the run can be seen.
  std::ifstream load("/proc/loadavg");
  std::string l1;
  load >> l1;
  printf("machine: %u cores, load average %s at the start\n", std::thread::hardware_concurrency(), l1.c_str());
  if (sections.find('i') != std::string::npos) inventory_table(runs);
  if (sections.find('s') != std::string::npos) scaling_table(runs);
  if (sections.find('c') != std::string::npos) catalogue_pass(runs);
  if (sections.find('m') != std::string::npos) memory_limits(runs);
  std::ifstream load2("/proc/loadavg");
  load2 >> l1;
  printf("\nload average %s at the end\n", l1.c_str());
  return 0;
}
