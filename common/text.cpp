/*
 * Formats printf-style text into strings, escapes control bytes, and keeps the last non-empty line
 * of a byte stream that is fed in pieces. LastLine builds the current line in line_ and moves it
 * to last_ when a line feed or carriage return ends it with something other than blanks. text()
 * then trims, escapes and cuts whichever of the two it shows.
 */
#include "text.h"

#include <cstdio>
#include <vector>

std::string vstrformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // The first pass runs on a copy of ap and only measures, because a null buffer makes vsnprintf
  // return the length needed; ap stays unread for the second pass.
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A format error (negative) and an empty result both give an empty string.
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  vsnprintf(buf.data(), buf.size(), fmt, ap);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string strformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrformat(fmt, ap);
  va_end(ap);
  return s;
}

namespace {

std::string escape_controls_except(const std::string& text, char kept) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tab always stays, and `kept` allows one more byte: escape_controls passes tab again, the
    // lines variant keeps the line feed. For example, byte 0x1b becomes the four characters \x1b.
    if ((u < 0x20 && c != '\t' && c != kept) || u == 0x7f)
      out += strformat("\\x%02x", u);
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string escape_controls(const std::string& text) { return escape_controls_except(text, '\t'); }

std::string escape_controls_but_lines(const std::string& text) { return escape_controls_except(text, '\n'); }

namespace {

// Bytes of a line kept: enough for kMaxQuotedLine characters whatever the escaping.
constexpr size_t kKeptLineBytes = kMaxQuotedLine + 4;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && blank(s[end - 1])) --end;
  return s.substr(0, end);
}

}  // namespace

void LastLine::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n' || c == '\r') {  // a carriage return ends a line too: progress shown in place
      end_line();
    } else if (line_.size() < kKeptLineBytes && !(line_.empty() && blank(c))) {
      line_.push_back(c);
    }
  }
}

void LastLine::end_line() {
  // A blank-only line leaves last_ as it was; line_ is cleared after the move so the next line
  // starts empty.
  if (!trimmed(line_).empty()) last_ = std::move(line_);
  line_.clear();
}

std::string LastLine::text() const {
  const std::string now = trimmed(line_);
  // An unended current line that holds more than blanks takes precedence over last_.
  const std::string& raw = now.empty() ? last_ : line_;
  std::string out;
  for (char c : trimmed(raw)) {
    std::string piece = escape_controls(std::string(1, c));
    const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    // The check comes before appending, so an escape is never split. With 298 characters kept, the
    // four-character piece \x1b ends the loop.
    if (out.size() + piece.size() > kMaxQuotedLine) {
      // Never leave a UTF-8 sequence cut: drop its lead and continuation bytes too.
      while (continuation && !out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
      // Last to go is the lead byte (top two bits set); if a continuation byte has no lead before
      // it, nothing more is removed.
      if (continuation && !out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0) out.pop_back();
      break;
    }
    out += piece;
  }
  return out;
}

std::string last_line_of(std::string_view output) {
  LastLine l;
  l.feed(output);
  return l.text();
}
