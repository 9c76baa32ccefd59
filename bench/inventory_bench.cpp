// Benchmark of `quillex -c` on a simulated server of 32 dual-port adapters and 8 other
// vendors' NICs with a 5,000-entry catalogue (each adapter fits 3 entries), against a
// floor that only runs the 96 flash-tool queries through the shell in a loop.
//
//   inventory_bench QUILLEX_BIN [RUNS]          builds the server, measures, prints
//   inventory_bench --measure RUNS -- A... -- B...   (inside the simulated server)
//
// In measure mode commands A and B run alternately RUNS times each, output to
// /dev/null; per run it prints "A|B wall_ms cpu_ms maxrss_kib" where CPU time and
// maxrss are what wait4 reports (the command and the children it waited for). Then one more run of A with
// its own VmHWM sampled from /proc every millisecond: "A-own-peak kib".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "sim.h"

namespace {

constexpr int kAdapters = 32;
constexpr int kForeign = 8;
constexpr int kCatalogue = 5000;
constexpr int kFitsPerAdapter = 3;

std::string fmt(const char* f, unsigned v) {
  char b[64];
  snprintf(b, sizeof b, f, v);
  return b;
}

std::string adapter_addr(int i) { return fmt("0000:%02x:00", static_cast<unsigned>(0x10 + i)); }

sim::Machine bench_machine() {
  static const uint16_t kDevices[] = {0x7a15, 0x7a17, 0x7a1b, 0x7a1d};
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  for (int i = 0; i < kForeign; ++i) {
    sim::Function f;
    f.addr = fmt("0000:%02x:00.0", static_cast<unsigned>(1 + i));
    f.vendor = i % 2 ? 0x8086 : 0x14e4;
    f.device = i % 2 ? 0x1521 : 0x16d7;
    f.subvendor = f.vendor;
    f.flint_knows = false;
    m.functions.push_back(f);
  }
  std::vector<sim::CatalogueEntry> fitting;
  for (int i = 0; i < kAdapters; ++i) {
    for (int port = 0; port < 2; ++port) {
      sim::Function f;
      f.addr = adapter_addr(i) + (port ? ".1" : ".0");
      f.device = kDevices[i % 4];
      f.subdevice = static_cast<uint16_t>(0x0001 + i % 7);
      f.psid = fmt("VLX%010u", static_cast<unsigned>(100 + i));
      f.fw = "16.33.1048";
      f.mac = fmt("02:5e:a7:00:%02x:00", static_cast<unsigned>(0x10 + i));
      m.functions.push_back(f);
    }
    for (int k = 0; k < kFitsPerAdapter; ++k) {
      sim::CatalogueEntry e;
      e.name = "Meridian model " + std::to_string(i);
      e.devid = fmt("%04X", kDevices[i % 4]);
      e.subdevid = "0000";
      e.psid = fmt("VLX%010u", static_cast<unsigned>(100 + i));
      e.rom = "16." + std::to_string(30 + k) + "." + std::to_string(1000 + i);
      e.fwFile = "fw-" + e.psid + "-" + e.rom + ".bin";
      e.write_image = false;
      fitting.push_back(e);
    }
  }
  // Entries for other PSIDs, with the fitting ones spread through the document.
  const int decoys = kCatalogue - static_cast<int>(fitting.size());
  const int every = decoys / static_cast<int>(fitting.size());
  size_t next_fit = 0;
  for (int d = 0; d < decoys; ++d) {
    if (d % every == every / 2 && next_fit < fitting.size()) m.catalogue.push_back(fitting[next_fit++]);
    sim::CatalogueEntry e;
    e.name = "VX other model " + std::to_string(d % 97);
    e.devid = fmt("%04X", kDevices[d % 4]);
    e.subdevid = fmt("%04X", static_cast<unsigned>(d % 13));
    e.psid = fmt("VLX9%09u", static_cast<unsigned>(d));
    e.rom = "16." + std::to_string(d % 40) + "." + std::to_string(1000 + d % 1000);
    e.fwFile = "fw-" + e.psid + "-" + e.rom + ".bin";
    e.write_image = false;
    m.catalogue.push_back(e);
  }
  while (next_fit < fitting.size()) m.catalogue.push_back(fitting[next_fit++]);
  return m;
}

// The floor: the 96 query commands quillex runs, each through a shell with its output
// read from a pipe, in a shell loop.
std::string floor_script() {
  std::string addrs;
  for (int i = 0; i < kAdapters; ++i) addrs += " " + adapter_addr(i) + ".0";
  return "for a in" + addrs +
         "; do for p in 1 2 3; do x=$(sh -c \"./nic_fw/vxtflint -d $a q 2>&1\"); done; done";
}

// Runs `cmd`; with `own_peak` its own peak RSS is sampled too. A failing status is said.
bench::CommandRun run_once(const std::vector<std::string>& cmd, long* own_peak) {
  const bench::CommandRun r = bench::run_measured(cmd, own_peak != nullptr);
  if (own_peak) *own_peak = r.own_peak_kib;
  if (r.status != 0) printf("FAILED %s status %d\n", cmd[0].c_str(), r.status);
  return r;
}

int measure(int runs, const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (int i = 0; i < runs; ++i) {
    bench::CommandRun sa = run_once(a, nullptr);
    printf("A %.3f %.3f %ld\n", sa.ms, sa.cpu_ms, sa.maxrss_kib);
    bench::CommandRun sb = run_once(b, nullptr);
    printf("B %.3f %.3f %ld\n", sb.ms, sb.cpu_ms, sb.maxrss_kib);
  }
  long own = 0;
  run_once(a, &own);
  printf("A-own-peak %ld\n", own);
  return 0;
}

int run_bench(const std::string& quillex, int runs, const std::string& self) {
  sim::Server server(bench_machine());
  // A check run: the table must list every adapter with its three offered versions.
  sim::Run check = server.run({"-c"});
  size_t tables = 0;
  for (size_t p = check.out.find("      ROM       "); p != std::string::npos; p = check.out.find("      ROM       ", p + 1))
    ++tables;
  if (check.status != 0 || tables != kAdapters) {
    std::cerr << "inventory_bench: check run failed (status " << check.status << ", " << tables
              << " tables)\n" << check.err;
    return 1;
  }
  std::vector<std::string> cmd{self, "--measure", std::to_string(runs), "--", quillex, "-c", "--", "/bin/sh", "-c",
                               floor_script()};
  sim::Run r = server.run_command(cmd, "", 600);
  if (r.status != 0 || r.out.find("FAILED") != std::string::npos) {
    std::cerr << "inventory_bench: measuring failed (status " << r.status << ")\n" << r.out << r.err;
    return 1;
  }
  std::vector<double> qa, fa, qcpu, fcpu, qrss, frss;
  long own = 0;
  std::istringstream in(r.out);
  std::string tag;
  while (in >> tag) {
    if (tag == "A-own-peak") {
      in >> own;
      continue;
    }
    double ms, cpu;
    long rss;
    in >> ms >> cpu >> rss;
    (tag == "A" ? qa : fa).push_back(ms);
    (tag == "A" ? qcpu : fcpu).push_back(cpu);
    (tag == "A" ? qrss : frss).push_back(static_cast<double>(rss));
  }
  const double q = bench::median(qa), f = bench::median(fa);
  printf("server: %d dual-port adapters, %d other NICs, catalogue of %zu entries, %d runs each\n", kAdapters,
         kForeign, server.machine().catalogue.size(), runs);
  const double qc = bench::median(qcpu), fc = bench::median(fcpu);
  printf("%-34s %10s %10s %22s\n", "", "median ms", "CPU ms", "peak RSS KiB (median)");
  printf("%-34s %10.1f %10.1f %22.0f\n", "quillex -c", q, qc, bench::median(qrss));
  printf("%-34s %10.1f %10.1f %22.0f\n", "floor (96 queries via the shell)", f, fc, bench::median(frss));
  printf("ratio quillex/floor: %.3f wall (target <= 1.15), %.3f CPU\n", f > 0 ? q / f : 0.0, fc > 0 ? qc / fc : 0.0);
  printf("quillex's own peak RSS (VmHWM, sampled): %ld KiB (target < 16384)\n", own);
  printf("(the wait4 peak covers quillex and the shells and tools it waited for)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--measure") {
    if (argc < 4) return 2;
    const int runs = atoi(argv[2]);
    std::vector<std::vector<std::string>> cmds;
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--") cmds.emplace_back();
      else if (!cmds.empty()) cmds.back().push_back(argv[i]);
    }
    if (cmds.size() != 2 || cmds[0].empty() || cmds[1].empty()) return 2;
    return measure(runs, cmds[0], cmds[1]);
  }
  if (argc < 2) {
    fprintf(stderr, "usage: inventory_bench QUILLEX_BIN [RUNS]\n");
    return 2;
  }
  const std::string self = bench::self_exe();
  if (self.empty()) return 2;
  return run_bench(argv[1], argc > 2 ? atoi(argv[2]) : 21, self);
}
