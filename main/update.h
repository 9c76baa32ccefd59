// Update mode driver: inventory, per-adapter decision, flashing.
#pragma once

#include <cstdint>

// Mode driver; returns the process exit status.
int32_t fwupg();
