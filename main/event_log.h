// The run's event log, vxtflint.log, and its entry format.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "log_tags.h"
#include "syslog_sink.h"

constexpr char kEventLogName[] = "vxtflint.log";

// "%s [%s] %s\n" of tag, the ctime_r text of `when` without its line feed, and text;
// a line of the text that would begin with "[" gets one blank before it.
std::string format_log_entry(const char* tag, time_t when, const std::string& text);
// Appends one entry to the stream and flushes it. Returns false when the entry could
// not be written whole (errno tells why).
bool log_veltrix_event(FILE* file, const char* tag, const std::string& entry_text);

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
  struct Closer {
    void operator()(FILE* f) const { fclose(f); }
  };
  std::unique_ptr<FILE, Closer> file_;
  std::optional<SyslogSink> syslog_;
  bool lost_ = false;
};
