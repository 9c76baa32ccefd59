// The system-wide lock that keeps two flashing runs off one server.
#pragma once

#include <optional>
#include <string>

extern const char* const kFlashLockPath;

// Holds the lock (flock on kFlashLockPath) from take() until destruction.
class FlashLock {
 public:
  FlashLock() = default;
  ~FlashLock();
  FlashLock(const FlashLock&) = delete;
  FlashLock& operator=(const FlashLock&) = delete;

  // Takes the lock exclusively without waiting. On failure returns why (a sentence
  // that ends "nothing was flashed."); the lock is then not held.
  std::optional<std::string> take();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
