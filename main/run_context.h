// What one run knows: its options, the flash tool that serves it, where its adapter
// table comes from, its event log, the flashing lock and the outcome so far. Made by
// the entry and passed to the mode driver; there is no other run state.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"
#include "flash_lock.h"
#include "output.h"
#include "run_outcomes.h"

// Option bits from the command line.
constexpr int32_t kOptCurrent = 0x0001;       // -c
constexpr int32_t kOptSilent = 0x0002;        // -s
constexpr int32_t kOptForce = 0x0004;         // -f / -F
constexpr int32_t kOptPlain = 0x0008;         // -p
constexpr int32_t kOptAssumeYes = 0x0010;     // -y
constexpr int32_t kOptDiscover = 0x0020;      // -d
constexpr int32_t kOptUpdateReport = 0x0040;  // -u
constexpr int32_t kOptionBits = 0x00FF;

// A step that ends the run with status 1, its reason already reported.
constexpr int32_t kRunFatal = -1;

// The report's default path.
constexpr char kDefaultReport[] = "nicdiscovery.xml";

struct RunOutcome {
  bool cancelled = false;           // the operator answered quit
  bool flash_failed = false;        // at least one flash failed
  bool flash_succeeded = false;     // at least one flash succeeded
  bool no_more_selection = false;   // the operator answered "c"
  bool long_flash_noticed = false;  // the long-duration notice is logged
};

struct RunContext {
  int32_t options = 0;        // kOpt* bits
  bool silent_tool = false;   // the flash tool runs with -s
  int32_t boot = 0;           // Secure Boot probe result (0: packaged tool)
  bool system_tool = false;   // /usr/bin/flint serves the flash
  bool tool_missing = false;  // the packaged flash tool that the run needs is not there
  bool from_report = false;   // the adapter table came from a report
  std::string report_path;    // -d writes it, -u reads it
  std::string summary_path;   // --summary: written when a flashing run ends
  EventLog log;
  FlashLock lock;
  Catalogue catalogue{kCatalogueFile};
  RunOutcome outcome;
  RunResults results;         // each adapter's outcome, why the run failed

  bool has(int32_t bits) const { return (options & bits) != 0; }
};
