/*
 * Builds the two error shapes from prefix, text, unit and line, and writes a finished text to
 * stderr.
 */
#include "error.h"

#include <cstdio>

#include "text.h"

std::string error_inline(const char* prefix, const std::string& text, const char* unit, int line) {
  return strformat("%s%s, %s,%d\n", prefix, text.c_str(), unit, line);
}

std::string error_block(const char* prefix, const std::string& text, const char* unit, int line) {
  return strformat("\n\n%s%s\n%s,%d\n\n", prefix, text.c_str(), unit, line);
}

void write_error(const std::string& text) {
  fflush(stdout);
  // stdout is flushed first so normal output already buffered comes out before the error.
  fwrite(text.data(), 1, text.size(), stderr);
}
