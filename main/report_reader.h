// The -u mode: flashes what a discovery report asks for.
#pragma once

#include <cstdint>

// Mode driver; returns the process exit status.
int32_t read_discovery_report();
