// Writing a result file (a report, a summary, the reboot marker, a journal) to a path
// that the operator or the system named, without being led elsewhere by whoever else
// can write near it, and without waiting for ever on what is found there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "fd_io.h"

// Why nothing was written.
struct WriteFailure {
  bool refused = false;  // the path was refused before anything was tried
  std::string why;       // on one line
};

// Whether an existing regular file, open read-only on the descriptor, may be replaced:
// nothing when it may, else why not (on one line).
using ReplaceRule = std::function<std::optional<std::string>(int fd)>;

// The rules for every path below. The directories on the way are opened one by one: a
// symbolic link among them is followed only when no other user could have put it there
// (it belongs to root or to this user and lies in a directory that nobody else may
// write, or a sticky one such as /tmp); any other link refuses the path. Nothing is
// opened in a way that could block: a FIFO or a socket fails at once.

// Writes `content` to `path`:
// - a regular file, or a new one, is replaced atomically: written to a temporary file
//   beside it (`temp_prefix` and six random characters), synced, and renamed over it (an
//   existing file keeps its mode; a new one gets 0666 less the umask). An existing file
//   that is not this user's in a directory that others can write is refused, and so is
//   one that `may_replace` (when given) turns down;
// - a character device (such as /dev/null), or a link to one that no other user could
//   have put there (/dev/stdout on a terminal), is written in place; a device that takes
//   nothing for 10 seconds fails the write;
// - refused: a last component that is any other symbolic link; failed: a directory, a
//   FIFO, a socket, a block device.
// Returns nothing on success; otherwise why, and nothing was written.
std::optional<WriteFailure> write_file_safely(const std::string& path, const std::string& content,
                                             const std::string& temp_prefix = ".quillex-",
                                             const ReplaceRule& may_replace = {});

// Opens `path` for reading and appending (created with `mode` when missing), for a file
// that grows over runs or that other programs append to as well (the list of packages
// that want a reboot, a journal). The file must be a regular file, never reached
// through a link in its last component, and this user's unless its directory is one
// that others cannot write. On success *out holds the descriptor (close-on-exec,
// O_APPEND, O_NONBLOCK) and nothing is returned.
std::optional<WriteFailure> open_for_append(const std::string& path, mode_t mode, UniqueFd* out);
