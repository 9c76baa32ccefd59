// The system log: every event-log entry is also sent to syslog(3), so that journald and
// central log collection see the runs.
#pragma once

#include <string>

// The priority of an event-log tag: LOG_ERR for kTagError, LOG_WARNING for kTagWarning,
// LOG_INFO otherwise.
int syslog_priority(const char* tag);

// An entry's text on one line: each line feed becomes a blank, blanks at both ends go.
std::string syslog_text(const std::string& text);

// The process's connection to the system log (ident "quillex", facility LOG_DAEMON),
// open from construction to destruction. One at a time: openlog(3) is process-wide.
class SyslogSink {
 public:
  SyslogSink();
  ~SyslogSink();
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // Sends one entry with the tag's priority.
  void send(const char* tag, const std::string& text) const;
};
