#include "child_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}
}  // namespace

bool contains_ignoring_case(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return false;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), same_letter) != hay.end();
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
