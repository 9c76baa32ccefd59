// The system-wide lock that keeps two flashing runs off one server, and read-only runs
// off an adapter that is being flashed.
#pragma once

#include <optional>
#include <string>

#include "fd_io.h"

// The lock file, in a directory that only root can write.
extern const char* const kFlashLockDir;
extern const char* const kFlashLockPath;

// Holds the lock from take() until destruction: a flock on the lock directory and one
// on kFlashLockPath in it, both in the same mode. Every run locks the directory first,
// so a lock file removed while a flash goes on does not let a second run in.
class FlashLock {
 public:
  enum class Mode { kExclusive, kShared };
  enum class Failure { kHeld, kUnusable };  // held by another run; cannot be opened or taken

  FlashLock() = default;
  FlashLock(const FlashLock&) = delete;
  FlashLock& operator=(const FlashLock&) = delete;

  // Takes the lock without waiting: exclusive for runs that flash, shared for runs that
  // only read. The directory is created 0700 when missing; it must belong to this user
  // and be writable by nobody else, and is made 0700 (nobody else may open it, and so
  // lock it). The lock file must be a regular file of this user (mode 0600, never
  // reached through a symbolic link); once locked, it must still be the file the path
  // names, else the new one is locked (a few times at most). On failure returns why
  // (the lock is then not held): *why gets a reason without the consequence.
  std::optional<Failure> take(Mode mode, std::string* why);
  bool held() const { return dir_.ok(); }
  // The locked directory's descriptor: a burn inherits it, so the lock outlives this
  // process while the burn goes on, whatever becomes of the lock file.
  int fd() const { return dir_.get(); }

 private:
  UniqueFd dir_;
  UniqueFd file_;
};
