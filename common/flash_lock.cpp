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

constexpr char kLockName[] = "quillex.lock";
constexpr int kLockTries = 10;  // a lock file removed each time after we locked it

// True when `st` belongs to this user and nobody else may write it.
bool private_to_us(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the lock directory, creating it when missing, and makes it this user's alone:
// nobody else may open it, so nobody else can lock it. Returns the problem, if any.
std::optional<std::string> open_dir(UniqueFd* out) {
  if (mkdir(kFlashLockDir, 0700) != 0 && errno != EEXIST)
    return strformat("could not create %s (%s)", kFlashLockDir, strerror(errno));
  struct stat st;
  if (lstat(kFlashLockDir, &st) != 0) return strformat("could not examine %s (%s)", kFlashLockDir, strerror(errno));
  if (!S_ISDIR(st.st_mode) || !private_to_us(st))
    return strformat("%s is not a directory that only root can write", kFlashLockDir);
  UniqueFd fd(open(kFlashLockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!fd.ok() || fstat(fd.get(), &now) != 0 || !same_file(st, now) || !private_to_us(now) ||
      ((now.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0))
    return strformat("%s is not a directory that only root can write", kFlashLockDir);
  *out = std::move(fd);
  return std::nullopt;
}

// flock without waiting; kHeld when another holder has it.
std::optional<FlashLock::Failure> lock(int fd, FlashLock::Mode mode, std::string* why) {
  while (flock(fd, (mode == FlashLock::Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      *why = strformat("lock %s is held", kFlashLockPath);
      return FlashLock::Failure::kHeld;
    }
    *why = strformat("could not take the flashing lock %s (%s)", kFlashLockPath, strerror(errno));
    return FlashLock::Failure::kUnusable;
  }
  return std::nullopt;
}

// Opens the lock file in the directory `dir`. Returns the problem, if any.
std::optional<std::string> open_file(int dir, UniqueFd* out) {
  UniqueFd fd(openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.ok()) return strformat("could not open the flashing lock %s (%s)", kFlashLockPath, strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0600) != 0))
    return strformat("the flashing lock %s is not a regular file of root", kFlashLockPath);
  *out = std::move(fd);
  return std::nullopt;
}

// True while the lock path still names the file open on `fd`.
bool still_named(int dir, int fd) {
  struct stat named, held;
  return fstatat(dir, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 && same_file(named, held);
}

}  // namespace

std::optional<FlashLock::Failure> FlashLock::take(Mode mode, std::string* why) {
  UniqueFd dir;
  if (auto problem = open_dir(&dir)) {
    *why = *problem;
    return Failure::kUnusable;
  }
  if (auto failure = lock(dir.get(), mode, why)) return failure;
  for (int tries = 0; tries < kLockTries; ++tries) {
    UniqueFd file;
    if (auto problem = open_file(dir.get(), &file)) {
      *why = *problem;
      return Failure::kUnusable;
    }
    if (auto failure = lock(file.get(), mode, why)) return failure;
    if (!still_named(dir.get(), file.get())) continue;  // removed or replaced meanwhile: lock the new one
    dir_ = std::move(dir);
    file_ = std::move(file);
    return std::nullopt;
  }
  *why = strformat("the flashing lock %s keeps being replaced", kFlashLockPath);
  return Failure::kUnusable;
}
