// Text helpers shared by every layer: printf-style formatting into std::string and the
// escaping of control bytes in outside text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// printf-style formatting into a std::string, of any length.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Control bytes (C0 controls but tab, and DEL; NUL included) written as "\xNN", so that
// outside text cannot put NUL bytes or terminal controls into a log or on a console.
std::string escape_controls(const std::string& text);
// The same, but line feeds stay: for whole console texts and log entries, whose own
// lines are made by this program.
std::string escape_controls_but_lines(const std::string& text);

// The longest tool line that a reason quotes, in characters after escaping.
constexpr size_t kMaxQuotedLine = 300;

// The last non-empty line of a child's output, taken as the output streams past: a
// line ends at a line feed or a carriage return (progress shown in place), and is its
// text with the blanks (spaces, tabs) at either end left out; a line of blanks only is
// empty. Only the first bytes of each line are kept,
// so memory does not grow with the output.
class LastLine {
 public:
  void feed(std::string_view bytes);
  // The last non-empty line (an unended one at the end counts), control bytes escaped
  // as escape_controls does, cut to at most kMaxQuotedLine characters (never inside an
  // escape or a UTF-8 sequence); "" when the output had none.
  std::string text() const;

 private:
  void end_line();
  std::string line_;  // the kept part of the current line, its leading blanks left out
  std::string last_;  // the kept part of the last non-empty line
};

// LastLine over a whole output.
std::string last_line_of(std::string_view output);
