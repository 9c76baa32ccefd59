/*
 * Closes a run once its mode has ended. end_run sets the reboot marker after a successful flash,
 * writes the summary of a flashing run, and then builds a reason line on stderr for a -s, -d or -u
 * run. end_refused_run reports a command line that was refused before the run began. The said flag
 * in ctx.results links these steps: summarise and a lossy event log set it, and run_failure_line
 * then returns nothing.
 */
#include "run_end.h"

#include "error.h"
#include "options.h"
#include "reboot_marker.h"
#include "run_context.h"
#include "signals.h"
#include "summary.h"
#include "text.h"

namespace {

void mark_reboot(RunContext& ctx) {
  // mark_reboot_required returns a reason only when it fails. That failure is logged as a warning
  // and leaves the exit status unchanged.
  if (auto why = mark_reboot_required())
    ctx.log.add(kTagWarning, "The reboot marker could not be set: " + *why + "\n");
}

int summarise(RunContext& ctx, int status) {
  const auto why = write_summary(ctx, status);
  if (!why) return status;
  const std::string msg = "quillex: summary " + escape_controls(ctx.summary_path) + " could not be written (" +
                          *why + ")\n";
  write_error(msg);
  ctx.log.add(kTagError, msg);
  // A failing status already marks the run as failed, so it is kept. Only a clean run becomes 2: a
  // status of 0 turns into 2, while 1 stays 1.
  if (status != 0) return status;
  ctx.results.note_said();  // the only reason the run fails
  return 2;
}

}  // namespace

int end_refused_run(RunContext& ctx, const std::string& why) {
  write_error("quillex: " + why + "\n");
  ctx.results.note_failure(why, RunResult::kRefused);
  // Without a summary path, the refusal on stderr is the whole report.
  if (ctx.summary_path.empty()) return 1;
  if (auto failure = write_summary(ctx, 1))
    write_error("quillex: summary " + escape_controls(ctx.summary_path) + " could not be written (" + *failure + ")\n");
  return 1;
}

int end_run(RunContext& ctx, int status) {
  if (ctx.outcome.flash_succeeded) mark_reboot(ctx);
  // The summary comes before the reason line because a failed write can change the status and set
  // said, and run_failure_line must see both.
  if (ctx.flashing && !ctx.summary_path.empty()) status = summarise(ctx, status);
  // An event log that lost entries has said so on stderr: the log is no place to look.
  if (ctx.log.lost_entries()) ctx.results.note_said();
  if (ctx.has(kOptSilent | kOptDiscover | kOptUpdateReport)) {
    const std::string line =
        run_failure_line(ctx.results, status, interrupt_signal(), interrupt_during_flash(), ctx.log.get() != nullptr,
                         ctx.has(kOptSilent));
    if (!line.empty()) write_error(line);
  }
  return status;
}
