// --plan: what a run of the chosen update form would do with each adapter, decided by
// the same steps that flash, without flashing, asking or writing a report.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;

// Builds the plan of the run's mode (no option, -s, -s -f, -y or -u FILE) under a
// shared lock, and puts the human table, or with `json` the JSON document, into *out.
// Returns 0 when the plan was made, 1 when the event log or the shared lock cannot be
// had (a flash in progress), 2 when the inventory or the report failed (*out empty,
// one line on stderr says why).
int32_t make_plan(RunContext& ctx, bool json, std::string* out);
