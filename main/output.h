// Console output, the event log and shell commands.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

constexpr char kTagInfo[] = "[INFO]     ";
constexpr char kTagWarning[] = "[WARNING]  ";
constexpr char kTagError[] = "[ERROR]    ";
static_assert(sizeof(kTagInfo) == 12 && sizeof(kTagWarning) == 12 && sizeof(kTagError) == 12,
              "log tags are 11 characters");

constexpr char kMainUnit[] = "vxtflint";
constexpr char kHostUnit[] = "common_utilities";
constexpr char kEventLogName[] = "vxtflint.log";

// Writes msg unchanged to stdout unless -s, -d or -u is set. No flush.
void print_message(const char* msg);
inline void print_message(const std::string& msg) { print_message(msg.c_str()); }
// printf-style formatting of any length, then print_message.
void print_messagef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into a std::string (no length limit).
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "%s [%s] %s\n" of tag, the ctime_r text of `when` without its line feed, and text;
// a line of the text that would begin with "[" gets one blank before it.
std::string format_log_entry(const char* tag, time_t when, const std::string& text);
// Appends one entry to the stream and flushes it. Write errors are ignored.
void log_veltrix_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text);
// Shorthand for the run's event log.
void log_event(const char* tag, const std::string& text);
void event_logging_on();
void event_logging_off();

// Opens vxtflint.log for appending into pvxtflint_fout. On failure writes
// "FWUPG_ERROR: could not open ..." to stderr and exits with status 1.
void open_event_log(int line);

// Echoes "%s \n" to stdout, runs the line through the shell and returns its
// exit status (bits 8-15 of the wait status).
int do_command(const std::string& command);
