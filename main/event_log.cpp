#include "event_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "text.h"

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
  // Other control characters (a carriage return, an escape sequence) never reach the log.
  const std::string shown = escape_controls_but_lines(text);
  for (size_t i = 0; i < shown.size(); ++i) {
    entry += shown[i];
    if (shown[i] == '\n' && i + 1 < shown.size() && shown[i + 1] == '[') entry += ' ';
  }
  entry += '\n';
  return entry;
}

bool log_veltrix_event(FILE* file, const char* tag, const std::string& entry_text) {
  if (!file) return true;
  std::string entry = format_log_entry(tag, time(nullptr), entry_text);
  const bool written = fwrite(entry.data(), 1, entry.size(), file) == entry.size();
  return fflush(file) == 0 && written;
}

std::optional<std::string> EventLog::open(int line) {
  // Never waits on a FIFO: without a reader the open fails at once (ENXIO), and one
  // with a reader is refused the same way, as is a socket.
  int fd = ::open(kEventLogName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = ENXIO;
  }
  if (fd >= 0) {
    file_.reset(fdopen(fd, "a"));
    if (file_) {
      syslog_.emplace();
      return std::nullopt;
    }
    ::close(fd);
  }
  const int err = errno;
  return error_inline(kToolError, strformat("could not open %s (%d)", kEventLogName, err), kMainUnit, line);
}

void EventLog::add(const char* tag, const std::string& text) {
  if (syslog_) syslog_->send(tag, text);
  if (log_veltrix_event(file_.get(), tag, text) || lost_) return;
  const int err = errno;
  lost_ = true;
  clearerr(file_.get());
  write_error(strformat("event log %s could not be written (%s); further entries may be lost\n", kEventLogName,
                        strerror(err)));
}
