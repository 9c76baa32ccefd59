// --plan: what a run of the chosen update form would do with each adapter, as the flash
// decision (decide_flash) says, without flashing, asking or writing a report. A printer
// of the decisions: it holds no rule of its own.
#pragma once

#include <cstdint>
#include <string>

#include "adapter_doc.h"
#include "decision.h"

struct RunContext;

// Reasons: "upgrade" / "rewrite" / "downgrade" (flash); "default y: flashes IMAGE
// (VERSION)" / "default n: ..." (ask); "up to date", "nothing offered", "duplicate",
// "not asked by the report", "not reached: an earlier device stops the run" (skip); the
// decision's short refusal, "no image file", "the image-lookup program gave no image for
// it" (refuse). A question whose yes would be refused shows the refusal.
void print_decision(PlannedAdapter& a, const FlashDecision& d);

// Builds the plan of the run's mode (no option, -s, -s -f, -y or -u FILE) under a
// shared lock, and puts the human table, or with `json` the JSON document, into *out.
// Returns 0 when the plan was made, 1 when the event log or the shared lock cannot be
// had (a flash in progress), 2 when the inventory or the report failed (one line on
// stderr says why; *out empty, except for a JSON plan whose queries all failed: its
// document shows each function refused for its failed query).
int32_t make_plan(RunContext& ctx, bool json, std::string* out);

// The human table: a header line, one block per adapter (refusals first), then one line
// per "skip: duplicate".
std::string plan_text(const PlanDoc& doc);
