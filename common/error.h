// The one writer of internal error texts. They name the unit that reports them and the
// source line, in one of two shapes:
//   inline: "<prefix><text>, <unit>,<line>\n"
//   block:  "\n\n<prefix><text>\n<unit>,<line>\n\n"
#pragma once

#include <string>

constexpr char kMainUnit[] = "vxtflint";
constexpr char kHostUnit[] = "common_utilities";

constexpr char kToolError[] = "FWUPG_ERROR: ";  // the tool's own errors
constexpr char kHostError[] = "ERROR: ";        // errors of the host queries

std::string error_inline(const char* prefix, const std::string& text, const char* unit, int line);
std::string error_block(const char* prefix, const std::string& text, const char* unit, int line);

// Writes an error text to stderr, stdout flushed first so the two stay in order.
void write_error(const std::string& text);
