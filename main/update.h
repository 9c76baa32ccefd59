// Update mode driver: inventory, the flash decision per adapter, the question, flashing.
#pragma once

#include <cstdint>

#include "adapter.h"
#include "decision.h"

struct RunContext;

// Mode driver. Opens the event log, takes the flashing lock, builds the inventory and,
// adapter by adapter, asks decide_flash, shows the offers, asks the operator when the
// decision says so and carries the result out. Returns the exit status: 1 when the log
// or the lock could not be had or the inventory hit a fatal error; the builder's 1 or 2
// when it failed; 3 when the operator quit; 1 when a silent run found every adapter up
// to date; 2 when a flash failed; 128 + signal when an interrupt arrived during a
// flash; else 0.
int32_t run_update(RunContext& ctx);

// The offers of an adapter before its question: a warning for each offered image named
// "n/a", the installed version and the offered ones (ascending), and whether the
// decision's chosen offer is newer ("Repository has New firmware version ...") or not
// (a warning logged, "Repository doesn't have newer firmware version ...").
void show_offers(RunContext& ctx, const AdapterRecord& nic, const FlashDecision& d);
