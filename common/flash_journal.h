// The flash journal's files: /var/lib/quillex/history.jsonl and the one older file kept
// beside it, in a directory that only root may use. Lines are appended whole and synced;
// what a line says is not this file's concern.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

extern const char* const kJournalDir;       // /var/lib/quillex
extern const char* const kJournalPath;      // /var/lib/quillex/history.jsonl
extern const char* const kJournalOldPath;   // /var/lib/quillex/history.jsonl.1

// The journal is rotated once it has reached this size: the older file is replaced.
constexpr size_t kJournalRotateBytes = 1u << 20;
// A journal file larger than this is not read (it was not written by quillex).
constexpr size_t kJournalReadLimit = 4u << 20;

// Appends `line` (one line, its line feed included) to the journal and syncs it to disk,
// first rotating a journal that has reached kJournalRotateBytes. The directory is made
// 0700 when missing; it must belong to this user and be writable by nobody else, and the
// journal must be a regular file of this user; no symbolic link is followed. Returns why
// it failed, on one line, or nothing.
std::optional<std::string> journal_append(const std::string& line);

// The older file's text, then the journal's, into *text ("" for a file or a directory
// that does not exist), under the same checks. Returns why they could not be read, or
// nothing.
std::optional<std::string> journal_read(std::string* text);

// Who a process is across reboots and PID reuse: the boot, and when it started (clock
// ticks after boot, /proc/PID/stat).
struct ProcessIdentity {
  std::string boot_id;
  long long pid = 0;
  unsigned long long start_ticks = 0;
};
ProcessIdentity this_process();
// True when the process `who` is still running on this boot.
bool process_alive(const ProcessIdentity& who);
