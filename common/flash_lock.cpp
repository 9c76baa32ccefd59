#include "flash_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

const char* const kFlashLockDir = "/run/quillex";
const char* const kFlashLockPath = "/run/quillex/quillex.lock";

namespace {

// True when `st` belongs to this user and nobody else may write it.
bool private_to_us(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Checks the lock directory, creating it when missing. Returns the problem, if any.
std::optional<std::string> check_dir() {
  if (mkdir(kFlashLockDir, 0755) != 0 && errno != EEXIST)
    return strformat("could not create %s (%s)", kFlashLockDir, strerror(errno));
  struct stat st;
  if (lstat(kFlashLockDir, &st) != 0) return strformat("could not examine %s (%s)", kFlashLockDir, strerror(errno));
  if (!S_ISDIR(st.st_mode) || !private_to_us(st))
    return strformat("%s is not a directory that only root can write", kFlashLockDir);
  return std::nullopt;
}

}  // namespace

FlashLock::~FlashLock() {
  if (fd_ >= 0) close(fd_);
}

std::optional<FlashLock::Failure> FlashLock::take(Mode mode, std::string* why) {
  if (auto problem = check_dir()) {
    *why = *problem;
    return Failure::kUnusable;
  }
  const int fd = open(kFlashLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    *why = strformat("could not open the flashing lock %s (%s)", kFlashLockPath, strerror(errno));
    return Failure::kUnusable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
    close(fd);
    *why = strformat("the flashing lock %s is not a regular file of root", kFlashLockPath);
    return Failure::kUnusable;
  }
  while (flock(fd, (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      *why = strformat("lock %s is held", kFlashLockPath);
      return Failure::kHeld;
    }
    *why = strformat("could not take the flashing lock %s (%s)", kFlashLockPath, strerror(err));
    return Failure::kUnusable;
  }
  fd_ = fd;
  return std::nullopt;
}
