// What a child's output leaves behind when it is not kept whole: its last bytes, and
// whether a text appeared anywhere in it. Both take the output piece by piece as it
// arrives, in memory that does not grow with the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The last `limit` bytes of a stream. The buffer is reserved once, at the first bytes,
// and never holds more than `limit` bytes.
class OutputTail {
 public:
  explicit OutputTail(size_t limit) : limit_(limit) {}
  void append(std::string_view bytes);
  // The kept bytes, oldest first.
  std::string str() const;
  // Bytes appended so far, kept or not.
  uint64_t total() const { return total_; }
  // Bytes of memory the buffer holds (its capacity).
  size_t bytes_held() const { return ring_.capacity(); }

 private:
  size_t limit_;
  uint64_t total_ = 0;
  std::string ring_;  // once full, the oldest byte is at head_
  size_t head_ = 0;
};

// Looks for `needle` in a stream as it passes, ASCII letters compared without regard to
// case, also where it is cut between two pieces. Keeps the needle's length less one
// byte of the stream. An empty needle is never seen.
class TextScan {
 public:
  explicit TextScan(std::string needle);
  void feed(std::string_view bytes);
  bool seen() const { return seen_; }
  const std::string& needle() const { return needle_; }

 private:
  std::string needle_;
  std::string carry_;  // the end of what was fed, shorter than the needle
  bool seen_ = false;
};

// True when `hay` holds `needle`, ASCII letters compared without regard to case.
bool contains_ignoring_case(std::string_view hay, std::string_view needle);
