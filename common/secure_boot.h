// Secure Boot probe: decides which flash tool serves the run.
#pragma once

#include <cstdint>

constexpr int kBootOff = 0;            // packaged ./nic_fw/vxtflint serves
constexpr int kBootOnToolsReady = 1;   // /usr/bin/flint serves
constexpr int kBootOnToolsMissing = 2; // run ends with status 1
constexpr int kBootProbeFailed = 3;    // run ends with status 1

// Probes mokutil, vxt and flint and returns the result (0..3). Its error texts go
// straight to stdout. Each command reads /dev/null and is stopped after
// kToolTimeLimitSeconds (process.h; "... did not end within 60 seconds; it was stopped" on stdout)
// or when an interrupt is pending: the result is then kBootProbeFailed, never
// kBootOff.
int32_t get_boot_mode();
