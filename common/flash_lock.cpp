#include "flash_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

const char* const kFlashLockPath = "/run/lock/quillex.lock";

FlashLock::~FlashLock() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> FlashLock::take() {
  mkdir("/run/lock", 01777);
  const int fd = open(kFlashLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return strformat("could not open the flashing lock %s (%s); nothing was flashed.", kFlashLockPath,
                     strerror(errno));
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
      return strformat("another quillex run is flashing adapters on this server (lock %s is held); "
                       "nothing was flashed. Run again once it has ended.",
                       kFlashLockPath);
    return strformat("could not take the flashing lock %s (%s); nothing was flashed.", kFlashLockPath,
                     strerror(err));
  }
  fd_ = fd;
  return std::nullopt;
}
