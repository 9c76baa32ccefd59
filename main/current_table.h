// The -c table of installed and offered firmware.
#pragma once

#include <cstdint>

struct RunContext;

// Mode driver; returns the process exit status (1 when the event log cannot be opened
// or the inventory hit a fatal error, else 0).
int32_t show_current(RunContext& ctx);
