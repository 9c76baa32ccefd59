// The full help text that --help prints: every option, the answers to the update
// question, the files, the exit statuses and the safety rules.
#pragma once

#include <string_view>

// The complete --help text, ending in a line feed. It does not change at run time.
std::string_view quillex_help_text();
