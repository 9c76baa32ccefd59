// Console output and shell commands.
#pragma once

#include <string>

extern const char* const kToolTitle;

// The console is quiet in the runs without a dialogue (-s, -d, -u): decided once, at
// start, for the whole process.
void set_console_quiet(bool quiet);
// Writes msg unchanged to stdout unless the console is quiet. No flush.
void print_message(const char* msg);
inline void print_message(const std::string& msg) { print_message(msg.c_str()); }
// printf-style formatting of any length, then print_message.
void print_messagef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Echoes "%s \n" to stdout, runs the line through the shell and returns its
// exit status (bits 8-15 of the wait status). With `timeout_s` > 0 a command still
// running then is stopped (see shell_run).
int do_command(const std::string& command, int timeout_s = 0, bool* timed_out = nullptr);
