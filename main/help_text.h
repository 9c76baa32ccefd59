// STUB until branch opa is merged: the full help text that --help prints.
#pragma once

#include <string_view>

std::string_view quillex_help_text();
