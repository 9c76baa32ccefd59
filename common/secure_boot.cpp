#include "secure_boot.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "child_output.h"
#include "process.h"

namespace {
constexpr char kMokutil[] = "/usr/bin/mokutil --sb-state";
constexpr char kVxtStatus[] = "/usr/bin/vxt status";
constexpr char kVxtStart[] = "/usr/bin/vxt start";
constexpr char kFlintHelp[] = "/usr/bin/flint --help > /dev/null";

// Every probe command gets as long as a flash-tool query; stopped at its limit, or
// for a pending interrupt, it tells nothing about the boot mode.
SpawnOptions probe_options() {
  SpawnOptions opt;
  opt.limit = std::chrono::seconds(kToolTimeLimitSeconds);
  opt.stop_on_interrupt = true;
  return opt;
}

bool stopped(const ChildResult& r) { return r.timed_out || r.interrupted; }

void say_stopped(const char* command) {
  printf("\nERROR: \"%s\" did not end within %d seconds; it was stopped\n", command, kToolTimeLimitSeconds);
}

// Runs one probe command through the shell, its output the console's. Its exit status,
// -1 when the shell could not be run at all, nothing when it was stopped (said on stdout).
std::optional<int> run_probe(const char* command) {
  const ChildResult r = spawn(shell_command(command), probe_options());
  if (stopped(r)) {
    if (r.timed_out) say_stopped(command);
    return std::nullopt;
  }
  return shell_status_of(r).value_or(-1);
}

// What mokutil says: its first line (up to a NUL byte, as text ends there) holds
// "enabled", case ignored. The rest of its output is read and dropped.
class FirstLineScan {
 public:
  bool take(std::string_view bytes) {
    if (line_ended_) return true;
    const size_t end = bytes.find_first_of(std::string_view("\n\0", 2));
    scan_.feed(bytes.substr(0, end));
    line_ended_ = end != std::string_view::npos;
    return true;
  }
  bool enabled() const { return scan_.seen(); }

 private:
  TextScan scan_{"enabled"};
  bool line_ended_ = false;
};

int probe() {
  FirstLineScan mok;
  SpawnOptions opt = probe_options();
  opt.output = ChildOutput::kStdout;  // its standard error is the console's
  opt.on_output = [&mok](std::string_view bytes) { return mok.take(bytes); };
  const ChildResult r = spawn(shell_command(kMokutil), opt);
  if (!r.started) {
    fputs("\nERROR: In popen for mokutil, call failed \n\n", stdout);
    return kBootProbeFailed;
  }
  if (stopped(r)) {
    if (r.timed_out) say_stopped(kMokutil);
    return kBootProbeFailed;
  }
  if (!mok.enabled()) return kBootOff;

  std::optional<int> rc = run_probe(kVxtStatus);
  if (!rc) return kBootProbeFailed;
  if (*rc == -1) {
    printf("\nERROR: Failed to execute \"%s\"\n", kVxtStatus);
    return kBootProbeFailed;
  }
  if (*rc == 127) {
    printf("\nERROR: \"%s\" command not found.\n", kVxtStatus);
    return kBootOnToolsMissing;
  }
  rc = run_probe(kVxtStart);
  if (!rc) return kBootProbeFailed;
  if (*rc == -1 || *rc == 127) {
    fputs("\nERROR: Unable to start vxt service\n", stdout);
    return kBootProbeFailed;
  }
  rc = run_probe(kFlintHelp);
  if (!rc) return kBootProbeFailed;
  if (*rc == -1 || *rc == 127) return kBootOnToolsMissing;
  return kBootOnToolsReady;
}
}  // namespace

int32_t get_boot_mode() { return probe(); }
