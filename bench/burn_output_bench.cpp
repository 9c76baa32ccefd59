// Memory of quillex while a burn prints a huge output, on the simulated server. Prints
// figures; asserts nothing.
//
//   burn_output_bench QUILLEX_BIN [RUNS] [MEGABYTES] [OTHER_QUILLEX_BIN]
//   burn_output_bench --time RUNS -- CMD...      (inside the simulated server)
//
// The flash tool prints MEGABYTES (default 100) million bytes of filler lines, half
// before its verdict and half after it. In --time mode CMD runs RUNS times with its
// output to /dev/null; per run it prints "wall_ms vmhwm_kib maxrss_kib status": CMD's own
// VmHWM sampled every half millisecond, and ru_maxrss from wait4 (the largest of CMD
// and the children it waited for).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim.h"

namespace {

std::string self_path;

long vm_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

int time_mode(int runs, const std::vector<std::string>& cmd) {
  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (int i = 0; i < runs; ++i) {
    fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      const int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    long hwm = 0;
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, WNOHANG, &ru) == 0) {
      hwm = std::max(hwm, vm_hwm_kib(pid));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("%.3f %ld %ld %d\n", ms, hwm, ru.ru_maxrss, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
  return 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  double ms = 0, hwm_kib = 0, maxrss_kib = 0;  // medians
  std::string statuses;
};

Figures measure(sim::Server& server, const std::vector<std::string>& cmd, int runs) {
  std::vector<std::string> argv{self_path, "--time", std::to_string(runs), "--"};
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  const sim::Run r = server.run_command(argv, "", 1800);
  if (r.status != 0) {
    std::cerr << "burn_output_bench: measuring failed (status " << r.status << ")\n" << r.out << r.err;
    exit(1);
  }
  std::vector<double> ms, hwm, maxrss;
  Figures f;
  std::istringstream in(r.out);
  double a, b, c;
  int status;
  while (in >> a >> b >> c >> status) {
    ms.push_back(a);
    hwm.push_back(b);
    maxrss.push_back(c);
    f.statuses += (f.statuses.empty() ? "" : ",") + std::to_string(status);
  }
  f.ms = median(ms);
  f.hwm_kib = median(hwm);
  f.maxrss_kib = median(maxrss);
  return f;
}

// One adapter offered a newer image; the burn prints `bytes` of filler.
sim::Machine machine(long long bytes) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  sim::Function f;
  f.addr = "0000:03:00.0";
  f.psid = "VLX0000000017";
  f.fw = "16.33.1048";
  f.mac = "02:5e:a7:00:03:00";
  m.functions = {f};
  sim::CatalogueEntry e;
  e.name = "Veltrix Streamline 600 100GbE";
  e.devid = "7A10";
  e.psid = f.psid;
  e.rom = "16.35.2000";
  e.fwFile = "fw-7a10-16.35.2000.bin";
  m.catalogue = {e};
  m.functions[0].device = 0x7a10;
  m.burn_output_bytes = bytes;
  return m;
}

void table(const std::vector<std::string>& bins, int runs, long long bytes) {
  struct Case {
    const char* name;
    void (*change)(sim::Machine&);
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"successful burn (-s -f)", [](sim::Machine&) {}, {"-s", "-f"}},
      {"failing burn (-s)", [](sim::Machine& m) { m.burn_fail = {"0000:03:00.0"}; }, {"-s"}},
      {"PSID mismatch in the middle (-s)", [](sim::Machine& m) { m.catalogue[0].image_psid = "VLX0000000099"; },
       {"-s"}},
  };
  printf("\n== quillex with a burn printing %.0f MB (%.1f MiB), median of %d runs\n", bytes / 1e6,
         bytes / 1048576.0, runs);
  printf("%-34s %-10s %10s %12s %14s %12s  %s\n", "", "binary", "wall ms", "MB/s relayed", "own peak KiB",
         "ru_maxrss", "statuses");
  for (const Case& c : cases) {
    for (size_t b = 0; b < bins.size(); ++b) {
      sim::Machine m = machine(bytes);
      c.change(m);
      sim::Server server(m);
      // A binary under the host's /tmp is out of reach inside: each is copied into the root.
      const std::string bin = server.root() + "/quillex-" + std::to_string(b);
      std::filesystem::copy_file(bins[b], bin);
      std::vector<std::string> cmd{bin};
      cmd.insert(cmd.end(), c.args.begin(), c.args.end());
      const Figures f = measure(server, cmd, runs);
      printf("%-34s %-10s %10.0f %12.0f %14.0f %12.0f  %s\n", b == 0 ? c.name : "", b == 0 ? "this" : "other",
             f.ms, bytes / 1e6 / (f.ms / 1000), f.hwm_kib, f.maxrss_kib, f.statuses.c_str());
    }
  }
  printf("limit: 16 MiB = 16384 KiB of quillex's own peak RSS\n");
}

}  // namespace

int main(int argc, char** argv) {
  self_path = argv[0];
  if (argc > 3 && std::string(argv[1]) == "--time" && std::string(argv[3]) == "--")
    return time_mode(atoi(argv[2]), std::vector<std::string>(argv + 4, argv + argc));
  if (argc < 2) {
    fprintf(stderr, "usage: burn_output_bench QUILLEX_BIN [RUNS] [MEGABYTES] [OTHER_QUILLEX_BIN]\n");
    return 2;
  }
  char buf[4096];
  if (realpath(argv[0], buf)) self_path = buf;
  std::vector<std::string> bins{argv[1]};
  if (argc > 4) bins.push_back(argv[4]);
  for (auto& b : bins)
    if (realpath(b.c_str(), buf)) b = buf;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;
  const long long bytes = (argc > 3 ? atoll(argv[3]) : 100) * 1000000LL;
  table(bins, runs, bytes);
  return 0;
}
