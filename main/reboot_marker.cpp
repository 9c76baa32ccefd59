#include "reboot_marker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_write.h"
#include "text.h"

namespace {

constexpr char kPackage[] = "quillex";

// A file descriptor, closed on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string os_failure(const char* what, const std::string& path) {
  return strformat("could not %s %s (%s)", what, path.c_str(), strerror(errno));
}

bool read_all(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool append_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Appends the package line to the list unless it is there. Other packages append to
// the same file, so it is never replaced, only appended to.
std::optional<std::string> add_to_list(const std::string& list) {
  const int raw = open(list.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (raw < 0) return os_failure("open", list);
  const UniqueFd fd(raw);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return os_failure("examine", list);
  if (!S_ISREG(st.st_mode)) return strformat("%s is not a regular file", list.c_str());
  std::string text;
  if (!read_all(fd.get(), &text)) return os_failure("read", list);
  if (lists_package(text, kPackage)) return std::nullopt;
  const std::string line = (text.empty() || text.back() == '\n' ? "" : "\n") + std::string(kPackage) + "\n";
  if (!append_all(fd.get(), line)) return os_failure("write", list);
  return std::nullopt;
}

}  // namespace

bool lists_package(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, name) == 0 && end - start == name.size()) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> mark_reboot_required(const std::string& marker) {
  if (auto failure = write_file_safely(marker, kRebootRequiredText, ".reboot-required-")) return failure->why;
  return add_to_list(marker + ".pkgs");
}
