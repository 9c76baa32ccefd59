#include "child_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The first of `c` in `hay` at or after `from`, or npos.
size_t next_of(std::string_view hay, char c, size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* p = memchr(hay.data() + from, c, hay.size() - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}
}  // namespace

bool contains_ignoring_case(std::string_view hay, std::string_view needle) {
  if (needle.empty() || hay.size() < needle.size()) return false;
  // Candidates are found with memchr for either case of the first letter, so that long
  // output without it is passed over quickly.
  hay.remove_suffix(needle.size() - 1);  // no match starts later
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(needle[0])));
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(needle[0])));
  const std::string_view rest = needle.substr(1);
  size_t at_lower = next_of(hay, lower, 0);
  size_t at_upper = upper == lower ? std::string_view::npos : next_of(hay, upper, 0);
  for (;;) {
    const size_t at = std::min(at_lower, at_upper);
    if (at == std::string_view::npos) return false;
    const char* p = hay.data() + at + 1;  // the needle's other bytes lie within the whole text
    if (std::equal(rest.begin(), rest.end(), p, same_letter)) return true;
    if (at == at_lower) at_lower = next_of(hay, lower, at + 1);
    else at_upper = next_of(hay, upper, at + 1);
  }
}

void OutputTail::append(std::string_view bytes) {
  total_ += bytes.size();
  if (limit_ == 0 || bytes.empty()) return;
  if (bytes.size() >= limit_) {  // the piece alone fills the tail
    ring_.assign(bytes.substr(bytes.size() - limit_));
    head_ = 0;
    return;
  }
  if (ring_.size() < limit_) {  // filling up
    if (ring_.capacity() < limit_) ring_.reserve(limit_);
    const size_t n = std::min(limit_ - ring_.size(), bytes.size());
    ring_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  while (!bytes.empty()) {  // full: the newest bytes overwrite the oldest
    const size_t n = std::min(limit_ - head_, bytes.size());
    memcpy(ring_.data() + head_, bytes.data(), n);
    head_ = (head_ + n) % limit_;
    bytes.remove_prefix(n);
  }
}

std::string OutputTail::str() const {
  if (head_ == 0) return ring_;
  std::string out;
  out.reserve(ring_.size());
  out.append(ring_, head_, std::string::npos);
  out.append(ring_, 0, head_);
  return out;
}

TextScan::TextScan(std::string needle) : needle_(std::move(needle)) {}

void TextScan::feed(std::string_view bytes) {
  if (seen_ || needle_.empty() || bytes.empty()) return;
  // A match that starts in the carried end of the stream ends within the needle's
  // length of this piece's start.
  if (!carry_.empty()) {
    std::string joint = carry_;
    joint.append(bytes.substr(0, std::min(bytes.size(), needle_.size() - 1)));
    if (contains_ignoring_case(joint, needle_)) {
      seen_ = true;
      return;
    }
  }
  if (contains_ignoring_case(bytes, needle_)) {
    seen_ = true;
    return;
  }
  const size_t keep = needle_.size() - 1;
  if (bytes.size() >= keep) {
    carry_.assign(bytes.substr(bytes.size() - keep));
  } else {
    carry_.append(bytes);
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }
}

void LineRelay::emit(std::string_view line) {
  std::string out;
  out.reserve(prefix_.size() + line.size() + 1);
  out.append(prefix_).append(line).push_back('\n');
  sink_(out);
}

void LineRelay::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t room = limit_ - line_.size();
    const size_t nl = bytes.substr(0, room).find('\n');
    if (nl != std::string_view::npos) {
      if (line_.empty()) {
        emit(bytes.substr(0, nl));
      } else {
        line_.append(bytes.substr(0, nl));
        emit(line_);
        line_.clear();
      }
      bytes.remove_prefix(nl + 1);
      continue;
    }
    if (bytes.size() < room) {
      line_.append(bytes);
      return;
    }
    line_.append(bytes.substr(0, room));  // a piece of a line as long as the limit
    emit(line_);
    line_.clear();
    bytes.remove_prefix(room);
  }
}

void LineRelay::finish() {
  if (line_.empty()) return;
  emit(line_);
  line_.clear();
}
