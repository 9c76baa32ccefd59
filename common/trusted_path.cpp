/*
 * Resolves a path by hand, one component at a time from "/", checking with lstat that each entry
 * met belongs to root and is not writable by group or others. The components still to walk wait in
 * a deque. A symbolic link's target is pushed to its front, and an absolute target resets the
 * current path to the root, so links are followed the way the kernel follows them. The first
 * failing entry ends the walk with a one-line problem; otherwise the resolved path is returned.
 */
#include "trusted_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

namespace {

constexpr int kMaxLinks = 40;

// The components of `path` in order, empty ones and "." left out.
void prepend_components(const std::string& path, std::deque<std::string>* rest) {
  std::deque<std::string> comps;
  size_t start = 0;
  // The <= lets the loop take the part after the last slash; empty parts from doubled or trailing
  // slashes are skipped. For example, "a//./b/" gives "a" and "b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string c = path.substr(start, end - start);
    if (!c.empty() && c != ".") comps.push_back(c);
    start = end + 1;
  }
  // Inserting at the front places a link target's components before whatever followed the link.
  rest->insert(rest->begin(), comps.begin(), comps.end());
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Both "/usr" and "/" give "/".
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string shown(const std::string& path) { return escape_controls(path.empty() ? "/" : path); }

// Why the entry at `path` is not safe for root, or nothing. `last`: the entry the walk
// ends at (no sticky exception for it).
std::optional<std::string> entry_problem(const std::string& path, const struct stat& st, bool last) {
  // Ownership is checked before the link test, so a link must belong to root too.
  if (st.st_uid != 0) return strformat("%s belongs to user %u, not root", shown(path).c_str(), st.st_uid);
  if (S_ISLNK(st.st_mode)) return std::nullopt;  // a link's own mode means nothing
  const bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  // A sticky directory is excused only when it is not the entry the walk ends at.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky_dir && !last))
    return strformat("%s is writable by group or others (mode %04o)", shown(path).c_str(),
                     static_cast<unsigned>(st.st_mode & 07777));
  return std::nullopt;
}

}  // namespace

PathTrust check_root_only(const std::string& path) {
  PathTrust t;
  std::deque<std::string> rest;
  prepend_components(path, &rest);
  // The current directory's components go in front of the relative path's, which are already
  // queued.
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      t.problem = strformat("the current directory could not be examined (%s)", strerror(errno));
      return t;
    }
    prepend_components(cwd, &rest);
  }
  std::string cur;  // "" stands for "/"
  struct stat st;
  // "/" is the last entry only when the path adds no components, as for "/" itself; then a sticky
  // root is not excused.
  if (lstat("/", &st) != 0 || (t.problem = entry_problem("/", st, rest.empty()))) {
    if (!t.problem) t.problem = strformat("/ could not be examined (%s)", strerror(errno));
    return t;
  }
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == "..") {
      // ".." is resolved on the walked text, and at the root it stays at the root.
      cur = cur.empty() ? "" : parent_of(cur);
      if (cur == "/") cur.clear();
      continue;
    }
    const std::string next = cur + "/" + name;
    if (lstat(next.c_str(), &st) != 0) {
      t.problem = strformat("%s could not be examined (%s)", shown(next).c_str(), strerror(errno));
      return t;
    }
    // A link is never treated as last, because its target still has to be walked.
    if ((t.problem = entry_problem(next, st, rest.empty() && !S_ISLNK(st.st_mode)))) return t;
    if (!S_ISLNK(st.st_mode)) {
      cur = next;
      continue;
    }
    char target[PATH_MAX];
    // One byte is held back for the terminator, which readlink does not write.
    const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
    // Every link followed counts, and the 41st is reported with ELOOP, as a loop of links would
    // be.
    if (n < 0 || ++links > kMaxLinks) {
      t.problem = strformat("%s could not be examined (%s)", shown(next).c_str(),
                            n < 0 ? strerror(errno) : strerror(ELOOP));
      return t;
    }
    target[n] = '\0';
    // An absolute target restarts from "/"; a relative one continues from the link's directory,
    // which cur still names.
    if (target[0] == '/') cur.clear();
    prepend_components(target, &rest);
  }
  t.resolved = cur.empty() ? "/" : cur;
  return t;
}

bool path_within(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  // Requiring '/' right after the prefix keeps "/usrx" from counting as within "/usr".
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}
