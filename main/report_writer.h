// The -d mode: writes the XML discovery report.
#pragma once

#include <cstdint>

// Mode driver; returns the process exit status.
int32_t discover_HW();
