// Console output, the event log and shell commands.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "process.h"
#include "syslog_sink.h"
#include "text.h"

constexpr char kTagInfo[] = "[INFO]     ";
constexpr char kTagWarning[] = "[WARNING]  ";
constexpr char kTagError[] = "[ERROR]    ";
static_assert(sizeof(kTagInfo) == 12 && sizeof(kTagWarning) == 12 && sizeof(kTagError) == 12,
              "log tags are 11 characters");

constexpr char kEventLogName[] = "vxtflint.log";
extern const char* const kToolTitle;

// The console is quiet in the runs without a dialogue (-s, -d, -u): decided once, at
// start, for the whole process.
void set_console_quiet(bool quiet);
// Writes msg unchanged to stdout unless the console is quiet. No flush.
void print_message(const char* msg);
inline void print_message(const std::string& msg) { print_message(msg.c_str()); }
// printf-style formatting of any length, then print_message.
void print_messagef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "%s [%s] %s\n" of tag, the ctime_r text of `when` without its line feed, and text;
// a line of the text that would begin with "[" gets one blank before it.
std::string format_log_entry(const char* tag, time_t when, const std::string& text);
// Appends one entry to the stream and flushes it. Returns false when the entry could
// not be written whole (errno tells why).
bool log_veltrix_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text);

// The run's event log, vxtflint.log in the current directory; while it is open, every
// entry also goes to the system log.
class EventLog {
 public:
  // Opens it for appending (never through a symbolic link). On failure returns the
  // error text for stderr ("FWUPG_ERROR: could not open ...").
  std::optional<std::string> open(int line);
  // Appends one entry and sends it to the system log; does nothing while the log is
  // not open. The first entry that cannot be written is said on stderr ("event log
  // vxtflint.log could not be written (reason); further entries may be lost").
  void add(const char* tag, const std::string& text);
  FILE* get() const { return file_.get(); }
  // True once an entry could not be written: a run that would end 0 ends 2.
  bool lost_entries() const { return lost_; }

 private:
  File file_;
  std::optional<SyslogSink> syslog_;
  bool lost_ = false;
};

// Echoes "%s \n" to stdout, then runs the line through the shell with the launcher's
// `options` (process.h) and returns how it ended; shell_status_of() gives its exit
// status.
ChildResult do_command(const std::string& command, const SpawnOptions& options = {});
