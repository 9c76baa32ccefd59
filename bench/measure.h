// Measuring one command run by a benchmark: wall and CPU time, its own peak RSS and the
// wait4 figure. Shared by the benches; header-only, as each bench is one program.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// VmHWM of a running process in KiB, 0 once it is gone.
inline long vm_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

// User + system time of a process itself (its children not counted) in ms, from
// /proc/PID/stat; -1 once it cannot be read. A zombie still tells its final figure.
inline double own_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  const size_t close = stat.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = atoll(f.c_str());
    if (i == 15) stime = atoll(f.c_str());
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This program's own path (it runs itself to time a command), empty when unknown.
inline std::string self_exe() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct CommandRun {
  double ms = 0;          // wall time
  double cpu_ms = 0;      // user + system time of the command and the children it waited for
  long own_peak_kib = 0;  // the command's own VmHWM, when sampled
  double own_cpu_ms = -1;  // the command's own user + system time (children apart), when sampled
  long maxrss_kib = 0;    // ru_maxrss from wait4 (the command or a child it waited for)
  int status = -1;        // exit status, or 128 + signal
};

// Runs `cmd` (argv[0] looked up in PATH) with /dev/null as its input and output. With
// `sample_peak` its VmHWM and its own CPU time are read every half millisecond while it
// runs; without, the wait does not disturb it.
inline CommandRun run_measured(const std::vector<std::string>& cmd, bool sample_peak) {
  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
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
  CommandRun r;
  int st = 0;
  rusage ru{};
  if (sample_peak) {
    while (wait4(pid, &st, WNOHANG, &ru) == 0) {
      r.own_peak_kib = std::max(r.own_peak_kib, vm_hwm_kib(pid));
      if (const double cpu = own_cpu_ms(pid); cpu >= 0) r.own_cpu_ms = cpu;  // the zombie's is the last
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  } else {
    wait4(pid, &st, 0, &ru);
  }
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.maxrss_kib = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace bench
