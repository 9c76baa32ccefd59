// What one run knows: its options, whether its mode flashes, the flash tool that serves
// it, its report and summary paths, its event log, the flashing lock and the outcome so
// far. Made by the entry and passed to the mode driver; there is no other run state.
#pragma once

#include <cstdint>
#include <string>

#include "event_log.h"
#include "flash_history_state.h"
#include "flash_lock.h"
#include "run_outcomes.h"

struct RunOutcome {
  bool cancelled = false;           // the operator answered quit
  bool flash_failed = false;        // at least one flash failed
  bool flash_succeeded = false;     // at least one flash succeeded
  bool long_flash_noticed = false;  // the long-duration notice is logged
};

struct RunContext {
  int32_t options = 0;        // kOpt* bits (options.h)
  bool flashing = false;      // the mode can flash (the update forms, -u)
  bool silent_tool = false;   // the flash tool runs with -s
  int32_t boot = 0;           // Secure Boot probe result (0: packaged tool)
  bool system_tool = false;   // /usr/bin/flint serves the flash
  bool tool_missing = false;  // the packaged flash tool that the run needs is not there
  std::string report_path;    // -d writes it, -u reads it
  std::string summary_path;   // --summary: written when a flashing run ends
  bool allow_unsafe_package = false;  // --allow-unsafe-package
  int parallel = 0;           // --parallel N: burns side by side, N at most; 0: not given
  std::string package_note;   // what that option let through, for the event log
  EventLog log;
  FlashLock lock;
  RunOutcome outcome;
  RunResults results;         // each adapter's outcome, why the run failed
  FlashHistoryState history;  // the flash journal's troubles, the unfinished flashes reported

  bool has(int32_t bits) const { return (options & bits) != 0; }
};
