#include "flash_journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "process.h"
#include "text.h"

const char* const kJournalDir = "/var/lib/quillex";
const char* const kJournalPath = "/var/lib/quillex/history.jsonl";
const char* const kJournalOldPath = "/var/lib/quillex/history.jsonl.1";

namespace {

constexpr char kJournalName[] = "history.jsonl";
constexpr char kJournalOldName[] = "history.jsonl.1";

bool private_to_us(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

std::string failed(const char* what, const char* path) { return strformat("%s %s (%s)", what, path, strerror(errno)); }

// The journal directory, opened without following a link and checked; `create` makes it
// when missing. On failure *why says why; a missing directory that is not to be made
// gives -1 with *why empty.
int open_dir(bool create, std::string* why) {
  if (create && mkdir(kJournalDir, 0700) != 0 && errno != EEXIST) {
    *why = failed("could not create", kJournalDir);
    return -1;
  }
  const int fd = open(kJournalDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *why = failed("could not open", kJournalDir);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !private_to_us(st)) {
    close(fd);
    *why = strformat("%s is not a directory that only root can write", kJournalDir);
    return -1;
  }
  return fd;
}

// The journal file `name` in `dir`, checked once opened. -1 with *why empty: it does
// not exist (and `flags` did not ask to create it).
int open_file(int dir, const char* name, int flags, std::string* why) {
  const int fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  const std::string path = std::string(kJournalDir) + "/" + name;
  if (fd < 0) {
    if (errno != ENOENT) *why = failed("could not open", path.c_str());
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !private_to_us(st)) {
    close(fd);
    *why = strformat("%s is not a regular file of root", path.c_str());
    return -1;
  }
  return fd;
}

off_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Appends one file's text to *text, within the read limit.
std::optional<std::string> read_one(int dir, const char* name, std::string* text) {
  std::string why;
  const UniqueFd fd(open_file(dir, name, O_RDONLY, &why));
  if (!fd.ok()) return why.empty() ? std::nullopt : std::optional<std::string>(why);
  const std::string path = std::string(kJournalDir) + "/" + name;
  if (static_cast<size_t>(size_of(fd.get())) > kJournalReadLimit)
    return strformat("%s is larger than %zu bytes", path.c_str(), kJournalReadLimit);
  if (!read_all(fd.get(), text)) return failed("could not read", path.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> journal_append(const std::string& line) {
  std::string why;
  const UniqueFd dir(open_dir(true, &why));
  if (!dir.ok()) return why;
  const int flags = O_RDWR | O_APPEND | O_CREAT;
  std::optional<UniqueFd> fd;
  fd.emplace(open_file(dir.get(), kJournalName, flags, &why));
  if (!fd->ok()) return why;
  if (static_cast<size_t>(size_of(fd->get())) >= kJournalRotateBytes) {
    if (renameat(dir.get(), kJournalName, dir.get(), kJournalOldName) != 0)
      return failed("could not rotate", kJournalPath);
    fd.reset();
    fd.emplace(open_file(dir.get(), kJournalName, flags | O_EXCL, &why));
    if (!fd->ok()) return why;
  }
  // A line cut short (a power loss while it was written) stays a line of its own.
  char last = '\n';
  const off_t size = size_of(fd->get());
  if (size > 0 && pread(fd->get(), &last, 1, size - 1) != 1) last = '\n';
  if (!write_all(fd->get(), last == '\n' ? line : "\n" + line)) return failed("could not write", kJournalPath);
  if (fsync(fd->get()) != 0) return failed("could not sync", kJournalPath);
  if (fsync(dir.get()) != 0) return failed("could not sync", kJournalDir);
  return std::nullopt;
}

std::optional<std::string> journal_read(std::string* text) {
  std::string why;
  const UniqueFd dir(open_dir(false, &why));
  if (!dir.ok()) return why.empty() ? std::nullopt : std::optional<std::string>(why);
  if (auto failure = read_one(dir.get(), kJournalOldName, text)) return failure;
  if (!text->empty() && text->back() != '\n') *text += '\n';  // a line cut off at its end stays apart
  return read_one(dir.get(), kJournalName, text);
}

namespace {

std::string boot_id() {
  std::string id;
  if (!read_file("/proc/sys/kernel/random/boot_id", &id)) return "";
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Field 22 of /proc/PID/stat (after the command name in parentheses), or nothing.
std::optional<unsigned long long> start_ticks(long long pid) {
  std::string stat;
  if (!read_file(strformat("/proc/%lld/stat", pid), &stat)) return std::nullopt;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t pos = close + 2;  // field 3 onwards
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  return strtoull(stat.c_str() + pos, nullptr, 10);
}

}  // namespace

ProcessIdentity this_process() {
  ProcessIdentity me;
  me.boot_id = boot_id();
  me.pid = getpid();
  me.start_ticks = start_ticks(me.pid).value_or(0);
  return me;
}

bool process_alive(const ProcessIdentity& who) {
  if (who.pid <= 0 || who.boot_id.empty() || who.boot_id != boot_id()) return false;
  const std::optional<unsigned long long> ticks = start_ticks(who.pid);
  return ticks && *ticks == who.start_ticks;
}
