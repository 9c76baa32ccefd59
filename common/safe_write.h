// Writing a result file (a report, a summary) to a path the operator named, without
// being led elsewhere by whoever else can write near it.
#pragma once

#include <optional>
#include <string>

// Writes `content` to `path`:
// - a regular file, or a new one, is replaced atomically: written to a temporary file
//   beside it, synced, and renamed over it (an existing file keeps its mode; a new one
//   gets 0666 less the umask);
// - a character device (such as /dev/null), a pipe or a socket is written directly;
// - refused: a path whose last component is a symbolic link, a directory, and an
//   existing file that is not this user's in a directory that others can write (such
//   as /tmp).
// Returns nothing on success; otherwise why, and nothing was written.
struct WriteFailure {
  bool refused = false;  // the path was refused before anything was tried
  std::string why;
};
// `temp_prefix` names the temporary file (XXXXXX is appended).
std::optional<WriteFailure> write_file_safely(const std::string& path, const std::string& content,
                                             const std::string& temp_prefix = ".quillex-");
