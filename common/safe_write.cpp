/*
 * Writes result files through a directory descriptor opened one component at a time, so the final
 * stat, open and rename act on the directory that was checked. write_file_safely classifies the
 * last component without following links: a regular or missing file goes to replace_file, a
 * character device or a trusted link to one goes to write_device, anything else is refused or
 * failed. open_for_append shares the directory walk and the ownership check.
 */
#include "safe_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

namespace {

constexpr int kMaxLinks = 40;             // links followed on the way, as the kernel allows
constexpr int kDeviceWriteLimitMs = 10000;  // a device that takes nothing this long fails the write

// Reads errno, so it must be called before anything else can change it.
std::optional<WriteFailure> failed(const char* what, const std::string& path) {
  return WriteFailure{false, strformat("%s %s (%s)", what, path.c_str(), strerror(errno))};
}

std::optional<WriteFailure> refused(const std::string& why) { return WriteFailure{true, why}; }

// "dir/name" as the operator would write it.
std::string joined(const std::string& dir, const std::string& name) {
  // Example: joined("/tmp/", "x") and joined("/tmp", "x") both give "/tmp/x"; an empty dir gives
  // just the name.
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Splits `path` into its directory ("" when there is none: the current one) and its
// last component.
void split(const std::string& path, std::string* dir, std::string* name) {
  // Examples: "/a" gives dir "/" and name "a"; "a/b/c" gives "a/b" and "c"; "dir/" gives an empty
  // name, which callers reject as a directory.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
    return;
  }
  *dir = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

// The components of `path` in order, empty ones and "." left out.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> out;
  size_t start = 0;
  // The <= lets a path ending in '/' or an empty path run one last, empty component, which is
  // dropped; "/a//./b" yields a and b. ".." is kept and opened as a real entry.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string c = path.substr(start, end - start);
    if (!c.empty() && c != ".") out.push_back(c);
    start = end + 1;
  }
  return out;
}

// Whether users other than the owner may add, remove or rename entries of `dir`.
bool others_may_change(const struct stat& dir) {
  // Example: /tmp with mode 1777 is writable by others but sticky, so false; a 0777 directory
  // gives true.
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0;
}

// A link that no other user could have put where it is.
bool link_trusted(const struct stat& link, int dir_fd) {
  struct stat dir;
  return (link.st_uid == 0 || link.st_uid == geteuid()) && fstat(dir_fd, &dir) == 0 && !others_may_change(dir);
}

// An existing file that is not this user's, in a directory that others can write.
bool planted(const struct stat& st, int dir_fd) {
  struct stat dir;
  // Unlike link_trusted, the sticky bit does not help here, and a directory that cannot be
  // examined counts as writable by others.
  return st.st_uid != geteuid() && (fstat(dir_fd, &dir) != 0 || (dir.st_mode & S_IWOTH) != 0);
}

bool read_link(int dir_fd, const std::string& name, std::string* target) {
  char buf[4096];
  const ssize_t n = readlinkat(dir_fd, name.c_str(), buf, sizeof buf);
  // A result filling the whole buffer may be truncated, so it is treated as a failure rather than
  // used.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  target->assign(buf, static_cast<size_t>(n));
  return true;
}

// Opens `dir` ("" for the current directory) component by component, following only
// trusted links (see safe_write.h). *out gets an O_PATH descriptor of it.
std::optional<WriteFailure> open_directory(const std::string& dir, UniqueFd* out) {
  const bool absolute = !dir.empty() && dir[0] == '/';
  UniqueFd cur(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.ok()) return failed("could not open", absolute ? "/" : ".");
  std::deque<std::string> rest = components(dir);
  // walked is only the path shown in messages; cur is what is actually followed.
  std::string walked = absolute ? "" : ".";
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    const std::string here = (walked == "." ? "" : walked + "/") + name;
    struct stat st;
    if (fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed("could not open", here);
    if (S_ISLNK(st.st_mode)) {
      if (!link_trusted(st, cur.get())) return refused(here + " is a symbolic link");
      std::string target;
      // ELOOP is set so the message from failed names the loop instead of an earlier errno.
      if (++links > kMaxLinks) errno = ELOOP;
      if (links > kMaxLinks || !read_link(cur.get(), name, &target)) return failed("could not open", here);
      // An absolute target restarts the walk at "/"; a relative one continues from cur, the
      // directory that holds the link.
      if (!target.empty() && target[0] == '/') {
        cur = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!cur.ok()) return failed("could not open", "/");
        walked = "";
      }
      std::deque<std::string> more = components(target);
      // The target's components go in front of what is left, so "a/l/b" with l pointing to "x/y"
      // walks a, x, y, b.
      rest.insert(rest.begin(), more.begin(), more.end());
      continue;
    }
    // O_NOFOLLOW means an entry swapped for a link after the fstatat above fails here instead of
    // being followed.
    UniqueFd next(openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return failed("could not open", here);
    cur = std::move(next);
    walked = here;
  }
  *out = std::move(cur);
  return std::nullopt;
}

// Writes all of `data` to a non-blocking descriptor, waiting at most
// kDeviceWriteLimitMs for the device to take more.
bool write_all_within_limit(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = write(fd, data.data(), data.size());
    if (w > 0) {
      data.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, kDeviceWriteLimitMs);
    // Setting ETIMEDOUT makes the caller's message report the time limit.
    if (n == 0) errno = ETIMEDOUT;
    // A poll interrupted by a signal goes back to write, and the next poll waits the full limit
    // again.
    if (n <= 0 && !(n < 0 && errno == EINTR)) return false;
  }
  return true;
}

std::optional<WriteFailure> write_device(int dir_fd, const std::string& name, const std::string& path,
                                         const std::string& content, bool through_link) {
  // O_NONBLOCK keeps the open itself from waiting; the final link is followed only when
  // write_file_safely has already trusted it.
  const UniqueFd fd(
      openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW)));
  if (!fd.ok()) return failed("could not open", path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return failed("could not examine", path);
  if (!S_ISCHR(st.st_mode)) return WriteFailure{false, strformat("%s is not a character device", path.c_str())};
  if (!write_all_within_limit(fd.get(), content)) return failed("could not write", path);
  return std::nullopt;
}

// A name for the temporary file: `prefix` and six random characters.
std::string temp_name(const std::string& prefix) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {0};
  // rand is only a fallback when getentropy fails; a name already taken is retried by
  // replace_file.
  if (getentropy(bytes, sizeof bytes) != 0)
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(rand());
  std::string name = prefix;
  for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
}

std::optional<WriteFailure> replace_file(int dir_fd, const std::string& dir, const std::string& name,
                                        const std::string& content, mode_t mode, const std::string& prefix) {
  const std::string shown_dir = dir.empty() ? "." : dir;
  std::string tmp;
  UniqueFd fd;
  // Up to 100 names are tried, but only a name clash (EEXIST) moves on to another; any other error
  // stops at once.
  for (int tries = 0; tries < 100 && !fd.ok(); ++tries) {
    tmp = temp_name(prefix);
    // O_EXCL with O_NOFOLLOW makes the file a new one; it starts at 0600 so others cannot read
    // partial content before fchmod sets the final mode.
    fd = UniqueFd(openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok() && errno != EEXIST) break;
  }
  if (!fd.ok()) return failed("could not create a temporary file in", shown_dir);
  std::optional<WriteFailure> failure;
  // fsync comes before renameat, so the file that takes the name has its content on disk; if any
  // step here fails the old file is left as it was.
  if (fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), content) || fsync(fd.get()) != 0)
    failure = failed("could not write", joined(dir, tmp));
  else if (renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
    failure = failed("could not rename a temporary file to", joined(dir, name));
  // The temporary file is unlinked on any failure, so it does not stay beside the target.
  if (failure) unlinkat(dir_fd, tmp.c_str(), 0);
  return failure;
}

// Asks `may_replace` about the regular file `name` that fstatat found as `st`.
std::optional<WriteFailure> check_replace(int dir_fd, const std::string& name, const std::string& path,
                                          const struct stat& st, const ReplaceRule& may_replace) {
  const UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return failed("could not open", path);
  struct stat now;
  if (fstat(fd.get(), &now) != 0) return failed("could not examine", path);
  // Device and inode must match what fstatat saw, so may_replace judges the very file that will be
  // replaced.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return refused(strformat("%s was replaced while it was examined", path.c_str()));
  if (auto why = may_replace(fd.get())) return refused(*why);
  return std::nullopt;
}

}  // namespace

std::optional<WriteFailure> write_file_safely(const std::string& path, const std::string& content,
                                             const std::string& temp_prefix, const ReplaceRule& may_replace) {
  std::string dir, name;
  split(path, &dir, &name);
  if (name.empty() || name == "." || name == "..") return WriteFailure{false, path + " is a directory"};
  UniqueFd dir_fd;
  if (auto failure = open_directory(dir, &dir_fd)) return failure;
  struct stat st;
  if (fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed("could not examine", path);
    // umask cannot be read without setting it, so it is set to 0 and restored at once; with 022 a
    // new file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return replace_file(dir_fd.get(), dir, name, content, 0666 & ~mask, temp_prefix);
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    // Flag 0 follows the link, so the device test is on its target.
    if (link_trusted(st, dir_fd.get()) && fstatat(dir_fd.get(), name.c_str(), &target, 0) == 0 &&
        S_ISCHR(target.st_mode))
      return write_device(dir_fd.get(), name, path, content, true);
    return refused(path + " is a symbolic link");
  }
  if (S_ISDIR(st.st_mode)) return WriteFailure{false, path + " is a directory"};
  if (S_ISCHR(st.st_mode)) return write_device(dir_fd.get(), name, path, content, false);
  if (!S_ISREG(st.st_mode)) return WriteFailure{false, path + " is not a regular file"};
  // Checked before may_replace, so the rule is never asked about such a file.
  if (planted(st, dir_fd.get()))
    return refused(path + " belongs to another user in a directory that others can write");
  if (may_replace)
    if (auto failure = check_replace(dir_fd.get(), name, path, st, may_replace)) return failure;
  // The replacement keeps the permission, setuid, setgid and sticky bits of the old file, but is
  // owned by this user, since replace_file creates it.
  return replace_file(dir_fd.get(), dir, name, content, st.st_mode & 07777, temp_prefix);
}

std::optional<WriteFailure> open_for_append(const std::string& path, mode_t mode, UniqueFd* out) {
  std::string dir, name;
  split(path, &dir, &name);
  if (name.empty() || name == "." || name == "..") return WriteFailure{false, path + " is a directory"};
  UniqueFd dir_fd;
  if (auto failure = open_directory(dir, &dir_fd)) return failure;
  // O_NOFOLLOW refuses a link as last component, and O_NONBLOCK keeps a FIFO there from blocking
  // the open; a new file gets mode less the umask.
  UniqueFd fd(openat(dir_fd.get(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     mode));
  if (!fd.ok()) return failed("could not open", path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return failed("could not examine", path);
  if (!S_ISREG(st.st_mode)) return WriteFailure{false, path + " is not a regular file"};
  if (planted(st, dir_fd.get()))
    return refused(path + " belongs to another user in a directory that others can write");
  *out = std::move(fd);
  return std::nullopt;
}
