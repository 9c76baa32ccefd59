// Times as the summary and the flash history write them.
#pragma once

#include <ctime>
#include <string>

// "2026-12-13T05:00:00Z"; "" when `when` cannot be shown.
std::string iso8601_utc(time_t when);
