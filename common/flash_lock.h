// The system-wide lock that keeps two flashing runs off one server, and read-only runs
// off an adapter that is being flashed.
#pragma once

#include <optional>
#include <string>

// The lock file, in a directory that only root can write.
extern const char* const kFlashLockDir;
extern const char* const kFlashLockPath;

// Holds the lock (flock on kFlashLockPath) from take() until destruction.
class FlashLock {
 public:
  enum class Mode { kExclusive, kShared };
  enum class Failure { kHeld, kUnusable };  // held by another run; cannot be opened or taken

  FlashLock() = default;
  ~FlashLock();
  FlashLock(const FlashLock&) = delete;
  FlashLock& operator=(const FlashLock&) = delete;

  // Takes the lock without waiting: exclusive for runs that flash, shared for runs that
  // only read. The directory is created 0755 when missing; the directory must belong to
  // this user and be writable by nobody else, and the lock file must be a regular file
  // of this user (mode 0600, never reached through a symbolic link). On failure
  // returns why (the lock is then not held): *why gets a reason without the consequence.
  std::optional<Failure> take(Mode mode, std::string* why);
  bool held() const { return fd_ >= 0; }
  // The locked descriptor: a burn inherits it, so the lock outlives this process while
  // the burn goes on.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};
