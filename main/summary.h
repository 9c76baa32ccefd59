// The summary file of a flashing run (--summary FILE): one JSON document that fleet
// automation reads once the run has ended, whatever its outcome.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

struct RunContext;

// The document, pretty-printed, with a final line feed: the run's facts, `exit_status`,
// the end time `ended` and `interrupt` (the signal that interrupted the run, or 0).
std::string summary_json(const RunContext& ctx, int exit_status, time_t ended, int interrupt);

// Writes the document to ctx.summary_path atomically, under the report's rules for the
// path (a symbolic link is refused). An existing file is replaced only when it holds a
// summary of quillex and is neither the event log nor the report of this run. Returns
// nothing on success, else why, on one line.
std::optional<std::string> write_summary(const RunContext& ctx, int exit_status);
