// Command line, banner, option-combination rules and mode dispatch.
#pragma once

#include <cstdint>
#include <string>

constexpr int kArgsParse = 0;     // go on with option parsing
constexpr int kArgsReject = 2;    // usage, status 1
constexpr int kArgsIgnore = 256;  // accepted boot-enable form: status 0, no output

// Normalises the arguments (rewrites "/d" and the like in place) and sets the report
// path. Returns kArgsParse, kArgsReject (then *why, when given, says why on one line)
// or kArgsIgnore.
int verify_cmd_line_options(int argc, char** pargv, std::string* report_path, std::string* why = nullptr);

// Prints the seven usage lines through print_message.
void usage();

// The banner, written straight to stdout.
std::string banner_text();

// 1 when the option bits in `flags` form an unsupported set, else 0.
int reject_option_set(int32_t flags);

// For a set that reject_option_set refuses: the first two of its options that cannot be
// combined, named ("-c and -s cannot be combined").
std::string option_set_conflict(int32_t flags);

enum class Mode { Update, Current, Discover, UpdateFromReport };
Mode select_mode(int32_t flags);

// The whole start-up: returns the process exit status.
int quillex_main(int argc, char** argv);
