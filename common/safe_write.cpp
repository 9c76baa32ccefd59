#include "safe_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "process.h"
#include "text.h"

namespace {

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<WriteFailure> failed(const char* what, const std::string& path) {
  return WriteFailure{false, strformat("%s %s (%s)", what, path.c_str(), strerror(errno))};
}

std::optional<WriteFailure> refused(const std::string& why) { return WriteFailure{true, why}; }

std::optional<WriteFailure> replace_file(const std::string& path, const std::string& content, mode_t mode,
                                        const std::string& prefix) {
  const std::string dir = dir_of(path);
  TempFile tmp((dir == "/" ? "" : dir) + "/" + prefix + "XXXXXX");
  if (!tmp.ok()) return failed("could not create a temporary file in", dir);
  if (fchmod(tmp.fd(), mode) != 0 || !write_all(tmp.fd(), content) || fsync(tmp.fd()) != 0)
    return failed("could not write", tmp.path());
  if (rename(tmp.path().c_str(), path.c_str()) != 0) return failed("could not rename a temporary file to", path);
  tmp.keep();
  return std::nullopt;
}

}  // namespace

std::optional<WriteFailure> write_file_safely(const std::string& path, const std::string& content,
                                             const std::string& temp_prefix) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return failed("could not examine", path);
    const mode_t mask = umask(0);
    umask(mask);
    return replace_file(path, content, 0666 & ~mask, temp_prefix);
  }
  if (S_ISLNK(st.st_mode)) return refused(strformat("%s is a symbolic link", path.c_str()));
  if (S_ISDIR(st.st_mode)) return WriteFailure{false, strformat("%s is a directory", path.c_str())};
  if (!S_ISREG(st.st_mode)) {
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return failed("could not open", path);
    if (!write_all(fd.get(), content)) return failed("could not write", path);
    return std::nullopt;
  }
  struct stat dir;
  if (st.st_uid != geteuid() && (stat(dir_of(path).c_str(), &dir) != 0 || (dir.st_mode & S_IWOTH) != 0))
    return refused(strformat("%s belongs to another user in a directory that others can write", path.c_str()));
  return replace_file(path, content, st.st_mode & 07777, temp_prefix);
}
