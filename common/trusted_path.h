// Whether a file that root is about to run, flash or use as its own could have been
// changed by another user: every entry on the way to it must be root's.
#pragma once

#include <optional>
#include <string>

// The outcome of check_root_only.
struct PathTrust {
  std::string resolved;                 // the absolute path with every link followed
  std::optional<std::string> problem;   // why another user could change it, on one line
};

// Walks `path` (absolute, or relative to the current directory) from "/", entry by
// entry, following symbolic links as the kernel would (at most 40). Every entry met —
// each directory, each link and the file itself — must belong to root, and none may be
// writable by group or others, with one exception: a directory on the way (not the
// last entry) with the sticky bit, such as /tmp, since the root's entry below it cannot
// be replaced by others. The first problem found names the entry: "<path> belongs to
// user <uid>, not root", "<path> is writable by group or others (mode 0777)", "<path>
// could not be examined (<reason>)".
PathTrust check_root_only(const std::string& path);

// True when the absolute path `path` is `dir` or lies below it (both without links).
bool path_within(const std::string& path, const std::string& dir);
