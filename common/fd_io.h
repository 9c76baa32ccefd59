// Raw descriptors: an owner that closes, and whole reads and writes that retry after
// interrupts.
#pragma once

#include <string>
#include <string_view>

// A file descriptor, closed on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  bool ok() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes all of `data`; false (errno set) when a write fails.
bool write_all(int fd, std::string_view data);
// Appends everything up to the end of input to *out; false (errno set) on a read error.
bool read_all(int fd, std::string* out);
