// How a run ended as a whole: the summary's `result` and `reason`.
#pragma once

#include <optional>
#include <string>

#include "run_outcomes.h"

struct RunContext;

struct RunVerdict {
  RunResult result = RunResult::kSuccess;
  std::optional<std::string> reason;  // one line; nothing only with kSuccess
};

// The verdict on a run that ended with `status` (`interrupt`: the signal held back during
// a flash, or 0). In order: an interrupt, the operator's quit, the failure the run noted
// (refused, fatal or failed, as noted), an adapter that failed or was refused, what the
// run could not look at (a gap, as failed), then
// success for status 0 and for a silent run that found every adapter up to date
// (status 1); any other status is a failure.
RunVerdict run_verdict(const RunContext& ctx, int status, int interrupt);
