#include "text.h"

#include <cstdio>
#include <vector>

std::string vstrformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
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
