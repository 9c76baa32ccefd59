/*
 * Sends event-log entries to syslog. The tag chooses the priority, the text is flattened to one
 * trimmed line, and SyslogSink opens and closes the process's log connection.
 */
#include "syslog_sink.h"

#include <cstring>
#include <syslog.h>

#include "log_tags.h"

int syslog_priority(const char* tag) {
  if (strcmp(tag, kTagError) == 0) return LOG_ERR;
  if (strcmp(tag, kTagWarning) == 0) return LOG_WARNING;
  return LOG_INFO;
}

std::string syslog_text(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  // Text made only of blanks or line feeds gives "".
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // A non-blank exists at this point, so find_last_not_of is not npos. For example, "\nerror x\n"
  // becomes " error x " and then "error x".
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

SyslogSink::SyslogSink() { openlog("quillex", LOG_PID, LOG_DAEMON); }

SyslogSink::~SyslogSink() { closelog(); }

void SyslogSink::send(const char* tag, const std::string& text) const {
  // The text goes through a "%s" format, so percent signs in it are printed, not interpreted.
  syslog(syslog_priority(tag), "%s", syslog_text(text).c_str());
}
