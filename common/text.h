// Text helpers shared by every layer: printf-style formatting into std::string and the
// escaping of control bytes in outside text.
#pragma once

#include <cstdarg>
#include <string>

// printf-style formatting into a std::string, of any length.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Control bytes (C0 controls but tab, and DEL; NUL included) written as "\xNN", so that
// outside text cannot put NUL bytes or terminal controls into a log or on a console.
std::string escape_controls(const std::string& text);
// The same, but line feeds stay: for whole console texts and log entries, whose own
// lines are made by this program.
std::string escape_controls_but_lines(const std::string& text);
