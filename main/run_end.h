// The last steps of a run, once its mode has ended: the reboot marker, the summary file
// and the line on stderr that says why a quiet run failed.
#pragma once

#include <string>

struct RunContext;

// For a run whose options form an accepted set (the caller's to check): after any
// successful flash, the reboot marker (a failure to set it is logged as a warning); for
// a flashing run (ctx.flashing) with a summary path, the summary (a summary that cannot
// be written is said on stderr and logged, and turns status 0 into 2); for a -s, -d or
// -u run ending with a non-zero status, the reason line (run_failure_line). Returns the
// run's exit status.
int end_run(RunContext& ctx, int status);

// A command line refused before the run began: `why` on one line on stderr
// ("quillex: why"); with --summary, the summary says the run was refused. Returns 1.
int end_refused_run(RunContext& ctx, const std::string& why);
