// Console output and shell commands.
#pragma once

#include <string>

#include "process.h"

extern const char* const kToolTitle;

// The console is quiet in the runs without a dialogue (-s, -d, -u): decided once, at
// start, for the whole process.
void set_console_quiet(bool quiet);
// Writes msg unchanged to stdout unless the console is quiet. No flush.
void print_message(const char* msg);
inline void print_message(const std::string& msg) { print_message(msg.c_str()); }
// printf-style formatting of any length, then print_message.
void print_messagef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Echoes "%s \n" to stdout, then runs the line through the shell with the launcher's
// `options` (process.h) and returns how it ended; shell_status_of() gives its exit
// status.
ChildResult do_command(const std::string& command, const SpawnOptions& options = {});
