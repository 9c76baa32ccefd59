// Burns side by side (--parallel N) on the simulated server: 8 outdated adapters whose
// burns take DELAY ms each, flashed by `quillex -s` one after the other and by
// `-s --parallel 8` and `--parallel 4`. Prints wall time (also in burns: wall / DELAY),
// quillex's own CPU time and own peak RSS, and the most burns seen at once (from the
// flash tool's own start and end times). Asserts nothing.
//
//   burn_parallel_bench QUILLEX_BIN [RUNS] [DELAY_MS]    (defaults: 1 run, 20000 ms)
//   burn_parallel_bench --time -- CMD...                 (inside the simulated server)
//
// In --time mode CMD runs once, output to /dev/null; it prints
// "wall_ms own_cpu_ms own_peak_kib status".
#include <unistd.h>

#include <algorithm>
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

constexpr int kAdapters = 8;
const char* const kOld = "16.33.1048";

sim::Machine eight_outdated(int delay_ms) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  for (int i = 0; i < kAdapters; ++i) {
    char addr[32], psid[32], mac[32], file[32];
    snprintf(addr, sizeof addr, "0000:%02x:00.0", 0x10 + i);
    snprintf(psid, sizeof psid, "VLX00000001%02d", i);
    snprintf(mac, sizeof mac, "02:5e:a7:00:10:%02x", i);
    snprintf(file, sizeof file, "fw-%02d.bin", i);
    sim::Function f;
    f.addr = addr;
    f.psid = psid;
    f.fw = kOld;
    f.mac = mac;
    m.functions.push_back(f);
    sim::CatalogueEntry e;
    e.name = "Veltrix Streamline 600 100GbE";
    e.devid = "7A17";
    e.psid = psid;
    e.rom = "16.35.2000";
    e.fwFile = file;
    m.catalogue.push_back(e);
  }
  m.burn_delay_ms = delay_ms;
  return m;
}

int time_mode(const std::vector<std::string>& cmd) {
  const bench::CommandRun r = bench::run_measured(cmd, true);
  printf("%.3f %.1f %ld %d\n", r.ms, r.own_cpu_ms, r.own_peak_kib, r.status);
  return 0;
}

// The most burn calls running at one time.
size_t most_at_once(const std::vector<sim::Call>& calls) {
  std::vector<sim::Call> burns;
  for (const sim::Call& c : calls)
    if (!c.argv.empty() && c.argv.back() == "b") burns.push_back(c);
  size_t most = 0;
  for (const sim::Call& c : burns) {
    size_t n = 0;
    for (const sim::Call& o : burns)
      if (o.start <= c.start && c.start < o.end) ++n;
    most = std::max(most, n);
  }
  return most;
}

struct Figures {
  std::vector<double> wall, cpu;
  long peak = 0;
  size_t at_once = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--time" && std::string(argv[2]) == "--")
    return time_mode(std::vector<std::string>(argv + 3, argv + argc));
  if (argc < 2) {
    fprintf(stderr, "usage: burn_parallel_bench QUILLEX_BIN [RUNS] [DELAY_MS]\n");
    return 2;
  }
  const std::string self = bench::self_exe();
  if (self.empty()) return 2;
  char real[4096];
  const std::string quillex = realpath(argv[1], real) ? real : argv[1];
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
  const int delay = argc > 3 ? std::max(1, atoi(argv[3])) : 20000;
  std::ifstream load("/proc/loadavg");
  std::string l1;
  load >> l1;
  printf("machine: %u cores, load average %s at the start\n", std::thread::hardware_concurrency(), l1.c_str());
  printf("%d outdated adapters, each burn %d ms in the stand-in; %d run(s) each, medians\n\n", kAdapters, delay, runs);

  const std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
      {"-s", {"-s"}}, {"-s --parallel 8", {"-s", "--parallel", "8"}}, {"-s --parallel 4", {"-s", "--parallel", "4"}}};
  sim::Server server(eight_outdated(delay));
  printf("%-18s %10s %8s %12s %14s %10s\n", "command", "wall ms", "burns", "own CPU ms", "own peak KiB", "at once");
  for (const auto& [name, args] : forms) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
      for (sim::Function& fn : server.machine().functions) fn.fw = kOld;  // outdated again
      server.apply();
      std::vector<std::string> cmd{self, "--time", "--", quillex};
      cmd.insert(cmd.end(), args.begin(), args.end());
      const sim::Run r = server.run_command(cmd, "", 3600);
      double wall = 0, cpu = 0;
      long peak = 0;
      int status = -1;
      std::istringstream in(r.out);
      if (r.status != 0 || !(in >> wall >> cpu >> peak >> status) || status != 0) {
        std::cerr << "burn_parallel_bench: " << name << " failed (status " << r.status << ", quillex " << status
                  << ")\n" << r.out << r.err;
        return 1;
      }
      f.wall.push_back(wall);
      f.cpu.push_back(cpu);
      f.peak = std::max(f.peak, peak);
      f.at_once = std::max(f.at_once, most_at_once(r.calls));
    }
    const double wall = bench::median(f.wall);
    printf("%-18s %10.0f %8.3f %12.1f %14ld %10zu\n", name.c_str(), wall, wall / delay, bench::median(f.cpu), f.peak,
           f.at_once);
  }
  printf("\n\"burns\": wall time in units of one burn (%d ms); the goal for --parallel 8 is at most 1.15.\n", delay);
  return 0;
}
