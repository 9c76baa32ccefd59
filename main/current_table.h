// The -c table of installed and offered firmware.
#pragma once

#include <cstdint>

// Mode driver; returns the process exit status.
int32_t show_current();
