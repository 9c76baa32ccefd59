#include "secure_boot.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "process.h"

namespace {
constexpr char kVxtStatus[] = "/usr/bin/vxt status";
constexpr char kVxtStart[] = "/usr/bin/vxt start";
constexpr char kFlintHelp[] = "/usr/bin/flint --help > /dev/null";

// Exit status of a shell run, or -1 when the shell could not be run at all.
int run_shell(const char* command) { return shell_run(command).value_or(-1); }

bool contains_nocase(const std::string& hay, const char* needle) {
  return strcasestr(hay.c_str(), needle) != nullptr;
}

int probe() {
  std::string line;
  {
    ShellPipe mok("/usr/bin/mokutil --sb-state");
    if (!mok.ok()) {
      fputs("\nERROR: In popen for mokutil, call failed \n\n", stdout);
      return kBootProbeFailed;
    }
    mok.read_line(&line);
  }
  if (!contains_nocase(line, "enabled")) return kBootOff;

  int rc = run_shell(kVxtStatus);
  if (rc == -1) {
    printf("\nERROR: Failed to execute \"%s\"\n", kVxtStatus);
    return kBootProbeFailed;
  }
  if (rc == 127) {
    printf("\nERROR: \"%s\" command not found.\n", kVxtStatus);
    return kBootOnToolsMissing;
  }
  rc = run_shell(kVxtStart);
  if (rc == -1 || rc == 127) {
    fputs("\nERROR: Unable to start vxt service\n", stdout);
    return kBootProbeFailed;
  }
  rc = run_shell(kFlintHelp);
  if (rc == -1 || rc == 127) return kBootOnToolsMissing;
  return kBootOnToolsReady;
}
}  // namespace

int32_t get_boot_mode() { return probe(); }
