/*
 * Closes owned descriptors, and loops raw write and read calls until all data has moved, retrying
 * after EINTR.
 */
#include "fd_io.h"

#include <cerrno>
#include <unistd.h>

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    // A write that moves zero bytes is also a failure, so the loop cannot spin without progress.
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

bool read_all(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A read of zero bytes is the end of input.
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}
