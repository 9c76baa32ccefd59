// STUB until branch opa is merged.
#include "help_text.h"

std::string_view quillex_help_text() { return "USAGE: quillex [OPTION]...\n"; }
