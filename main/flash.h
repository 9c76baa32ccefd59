// What a run does with an adapter once its decision is settled: the burn, the log lines
// and the adapter's entry among the run's results. The one place where outcomes are
// recorded.
#pragma once

#include <cstdint>
#include <string>

#include "adapter.h"
#include "decision.h"
#include "process.h"

struct RunContext;

// The settings of the run's flash decisions: its options and tool choice.
FlashSettings flash_settings(const RunContext& ctx);

// True only when the flash tool was started and exited normally with status 0.
bool burn_succeeded(const ChildResult& r);

// Carries out a settled decision (not kAsk, not a kNeed... one) on `nic`; `device` is the
// report device's position (from 0), for the report's log texts.
//
// kSkip and kRefuse record the decision's outcome and reason and log what the rule
// calls for (the report's per-device lines). A report device is given its chosen offer
// as its only one. A refusal of the image checks counts as a failed flash, as do
// refusals of a report device's function; an inventory record's is logged where its
// flash would have started: the long-duration notice (once per run), the selection
// line, the refusal and "Upgrade failed" with the command line.
//
// kFlash burns: for an inventory record the notice and the selection line first (its MAC
// then in its twelve-digit form). The burn is recorded in the flash history before it
// starts and after it ends. The flash tool's output is shown live and scanned for "PSID
// Mismatch" as it streams; after a failure its last MiB (preceded by "PSID Mismatch"
// when the scan saw it earlier) goes to a /tmp/dataXXXXXX scratch file for the "PSID
// Mismatch" search, removed once the outcome is logged. The burn inherits the run's
// lock, and interrupts are held back from the start of the burn until its outcome is
// logged; no burn starts once an interrupt has been recorded. After a burn that the
// tool reports as successful the adapter is queried again: a different version makes
// the flash count as failed. Sets the run's flash outcome.
void carry_out(RunContext& ctx, AdapterRecord& nic, const FlashDecision& d, int device = -1);

// After a flash or any other step of a flashing run: when an interrupt has been
// recorded (held back during the flash, or arrived outside one), says and logs that the
// run was interrupted and returns the run's exit status 128 + signal; else 0.
int32_t interrupted_status(RunContext& ctx);

// "aa:bb:cc:dd:ee:ff" -> "aabbccddeeff": the characters at positions 0, 1, 3, 4, ...,
// 15, 16. Texts shorter than 17 characters come back unchanged.
std::string format_mac(const std::string& mac_text);
