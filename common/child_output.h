// What a child's output leaves behind when it is not kept whole: its last bytes, and
// whether a text appeared anywhere in it. Both take the output piece by piece as it
// arrives, in memory that does not grow with the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <string_view>
#include <utility>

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

// A child's output shown line by line under a prefix ("[0000:03:00.0] "), so that the
// output of several children shown side by side never mixes inside a line. Each line
// goes to `sink` whole, prefix first and line feed last, in one call. A line longer
// than `limit` bytes is passed on in pieces of `limit` bytes, each under its own prefix
// and ended with a line feed; a last line without a line feed is ended by finish().
// Holds at most `limit` bytes.
class LineRelay {
 public:
  using Sink = std::function<void(std::string_view text)>;
  LineRelay(std::string prefix, size_t limit, Sink sink) : prefix_(std::move(prefix)), limit_(limit ? limit : 1), sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void emit(std::string_view line);
  std::string prefix_;
  size_t limit_;
  Sink sink_;
  std::string line_;  // the current line so far, shorter than limit_
};
