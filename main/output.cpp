/*
 * Sends console messages through one process-wide quiet switch and runs shell commands through the
 * launcher. The command echo writes straight to stdout, so it appears even when the console is
 * quiet.
 */
#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "process.h"
#include "text.h"

const char* const kToolTitle = "quillex - Veltrix Network Adapter Firmware Update Utility";

namespace {
bool g_console_quiet = false;
}  // namespace

void set_console_quiet(bool quiet) { g_console_quiet = quiet; }

void print_message(const char* msg) {
  if (g_console_quiet) return;
  fputs(escape_controls_but_lines(msg).c_str(), stdout);
}

void print_messagef(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The arguments are formatted into a string before printing, so messages of any length pass
  // through.
  std::string s = vstrformat(fmt, ap);
  va_end(ap);
  print_message(s);
}

ChildResult do_command(const std::string& command, const SpawnOptions& options) {
  fprintf(stdout, "%s \n", command.c_str());
  return spawn(shell_command(command), options);
}
