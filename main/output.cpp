#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "globals.h"
#include "process.h"

namespace {
int log_veltrix_event_text = 1;

__attribute__((format(printf, 1, 0))) std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  vsnprintf(buf.data(), buf.size(), fmt, ap);
  return std::string(buf.data(), static_cast<size_t>(n));
}
}  // namespace

void print_message(const char* msg) {
  if (flag_has(kOptSilent | kOptDiscover | kOptUpdateReport)) return;
  fputs(msg, stdout);
}

std::string strformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void print_messagef(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  print_message(s);
}

std::string format_log_entry(const char* tag, time_t when, const std::string& text) {
  char tbuf[52] = {0};
  struct tm tmv;
  if (!localtime_r(&when, &tmv) || !asctime_r(&tmv, tbuf)) tbuf[0] = '\0';
  if (char* nl = strchr(tbuf, '\n')) *nl = '\0';
  std::string entry;
  entry.reserve(text.size() + 50);
  entry += tag;
  entry += " [";
  entry += tbuf;
  entry += "] ";
  // A line of the text that starts with "[" would pass for an entry of its own (outside
  // texts such as catalogue names can hold line feeds): it is indented by one blank.
  for (size_t i = 0; i < text.size(); ++i) {
    entry += text[i];
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '[') entry += ' ';
  }
  entry += '\n';
  return entry;
}

void log_veltrix_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text) {
  if (!log_veltrix_event_text || !pevent_file) return;
  std::string entry = format_log_entry(pevent_tag, time(nullptr), pextra_text);
  fwrite(entry.data(), 1, entry.size(), pevent_file);
  fflush(pevent_file);
}

void log_event(const char* tag, const std::string& text) { log_veltrix_event(pvxtflint_fout, tag, text); }

void event_logging_on() { log_veltrix_event_text = 1; }
void event_logging_off() { log_veltrix_event_text = 0; }

void open_event_log(int line) {
  pvxtflint_fout = fopen(kEventLogName, "a");
  if (!pvxtflint_fout) {
    int err = errno;
    fflush(stdout);
    fprintf(stderr, "FWUPG_ERROR: could not open %s (%d), %s,%d\n", kEventLogName, err, kMainUnit, line);
    exit(1);
  }
}

int do_command(const std::string& command) {
  fprintf(stdout, "%s \n", command.c_str());
  return shell_status(command);
}
