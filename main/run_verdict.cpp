/*
 * Decides the summary's result and reason by checking causes in a fixed order, where the first
 * match wins. The cause can be an interrupt, a quit, a noted failure, failed or refused adapters,
 * gaps, the status itself, or lost log entries. It reads the same RunResults and adapters_failure
 * that the stderr reason line uses.
 */
#include "run_verdict.h"

#include <cstring>

#include "options.h"
#include "run_context.h"
#include "text.h"

namespace {

std::string signal_text(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

RunVerdict fail(RunResult r, std::string why) { return RunVerdict{r, std::move(why)}; }

}  // namespace

RunVerdict run_verdict(const RunContext& ctx, int status, int interrupt) {
  const RunResults& results = ctx.results;
  // Any non-zero interrupt outranks everything else, including a clean status.
  if (interrupt != 0)
    return fail(RunResult::kInterrupted, "interrupted by " + signal_text(interrupt) + " during a firmware flash");
  if (ctx.outcome.cancelled) return fail(RunResult::kQuit, "the operator quit the run");
  if (!results.failure().empty()) return fail(results.failure_kind(), results.failure());
  if (auto why = adapters_failure(results)) return fail(RunResult::kFailed, *why);
  // Only the first gap becomes the reason, and any gap makes the result failed even with status 0.
  if (!results.gaps().empty()) return fail(RunResult::kFailed, results.gaps().front());
  // The checks above run first, so a noted failure or gap outweighs a status of 0.
  if (status == 0) return RunVerdict{};
  const size_t total = results.entries().size();
  if (status == 1 && (ctx.options & kOptSilent) && total > 0 && results.count(Outcome::kUpToDate) == total)
    return RunVerdict{};
  // Lost log entries explain only a non-zero status that nothing above accounted for.
  if (ctx.log.lost_entries()) return fail(RunResult::kFailed, std::string("event log ") + kEventLogName + " lost entries");
  return fail(RunResult::kFailed, strformat("the run ended with status %d", status));
}
