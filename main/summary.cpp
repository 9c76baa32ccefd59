/*
 * Builds the JSON summary of a flashing run and writes it to the summary path. summary_json
 * combines the verdict from run_verdict, one object per RunResults entry and facts about the whole
 * run into an ordered document. write_summary passes that document to write_file_safely with a
 * replace rule. Given the descriptor of an existing file, the rule allows replacement only when
 * the file parses as an earlier summary and is neither the event log nor the report of this run.
 */
#include "summary.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "flash_history.h"
#include "options.h"
#include "quillex_version.h"
#include "run_context.h"
#include "run_verdict.h"
#include "safe_write.h"
#include "signals.h"
#include "text.h"
#include "utc_time.h"

namespace {

using json = nlohmann::ordered_json;  // fields in the documented order

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::string host_name() {
  char name[256] = {0};
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even when a long
  // name is cut short. A failure gives an empty host.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

// Why an adapter the run never reached was left, when nothing more precise was noted.
std::optional<std::string> unreached_reason(const RunContext& ctx, int interrupt) {
  // The order follows run_verdict: interrupt, then quit, then the noted failure. Anything else
  // leaves the reason null.
  if (interrupt != 0) return "the run was interrupted by " + signal_name(interrupt);
  if (ctx.outcome.cancelled) return std::string("the operator quit the run");
  if (!ctx.results.failure().empty()) return ctx.results.failure();
  return std::nullopt;
}

json time_or_null(const std::optional<time_t>& t) { return t ? json(iso8601_utc(*t)) : json(nullptr); }

json adapter_json(const AdapterOutcome& e, const std::optional<std::string>& unreached, bool burn_times) {
  // Only an unreached entry with no reason of its own takes the run-wide reason. After a quit, for
  // example, every adapter that was never reached reads "the operator quit the run", while a
  // decided entry keeps its own reason.
  const bool left = e.outcome == Outcome::kNotReached && !e.reason;
  json a{{"address", e.address},
              {"psid", e.psid},
              {"mac", e.mac},
              {"installed_before", text_or_null(e.installed_before)},
              {"image", text_or_null(e.image)},
              {"target_version", text_or_null(e.target_version)},
              {"outcome", outcome_name(e.outcome)},
              {"reason", text_or_null(left ? unreached : e.reason)},
              {"verified_version", text_or_null(e.verified_version)}};
  // The burn keys appear only when ctx.parallel is non-zero. Other summaries carry no burn fields
  // at all.
  if (burn_times) {  // a run given --parallel
    a["burn_started"] = time_or_null(e.burn_started);
    a["burn_ended"] = time_or_null(e.burn_ended);
  }
  return a;
}

constexpr size_t kMaxSummaryBytes = 16u << 20;  // a longer file is no summary of ours

bool same_file(const struct stat& a, const std::string& path) {
  struct stat b;
  // Identity is device plus inode, so another path or a hard link to the same file is caught. A
  // path that cannot be stat'ed counts as a different file.
  return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the text on `fd` is a summary document that quillex wrote.
bool holds_summary(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // An interrupted read is retried. Any other read error makes the file unrecognised, which
    // refuses the replacement.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Reading stops once the text passes 16 MiB (16 << 20 bytes) instead of taking the whole file
    // into memory.
    if (text.size() > kMaxSummaryBytes) return false;
  }
  // With false as the third argument, parse returns a discarded value instead of throwing, and
  // that value fails is_object.
  const json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return false;
  const auto tool = doc.find("tool");
  // The file needs tool equal to "quillex" and a schema key. Any other JSON object is not
  // replaced.
  return tool != doc.end() && tool->is_string() && *tool == "quillex" && doc.contains("schema");
}

// What a summary may replace: an earlier summary, never the event log or the report
// that the run reads.
std::optional<std::string> summary_may_replace(const RunContext& ctx, int fd) {
  const std::string path = escape_controls(ctx.summary_path);
  struct stat st;
  // Every refusal names the path with control characters escaped, so the message stays on one
  // line.
  if (fstat(fd, &st) != 0) return path + " could not be examined";
  if (same_file(st, kEventLogName)) return path + " is the event log";
  if (!ctx.report_path.empty() && same_file(st, ctx.report_path)) return path + " is the report of this run";
  if (!holds_summary(fd)) return path + " is not a summary of quillex";
  return std::nullopt;
}

}  // namespace

std::string summary_json(const RunContext& ctx, int exit_status, time_t ended, int interrupt) {
  const std::optional<std::string> unreached = unreached_reason(ctx, interrupt);
  const RunVerdict verdict = run_verdict(ctx, exit_status, interrupt);
  json adapters = json::array();
  // One object per entry, in the order the run handled the adapters.
  for (const AdapterOutcome& e : ctx.results.entries()) adapters.push_back(adapter_json(e, unreached, ctx.parallel != 0));
  const json doc{{"schema", 1},
                 {"tool", "quillex"},
                 {"version", QUILLEX_VERSION},
                 {"host", host_name()},
                 {"mode", update_form_name(ctx.options)},
                 {"started", iso8601_utc(ctx.results.started())},
                 {"ended", iso8601_utc(ended)},
                 {"exit_status", exit_status},
                 {"result", run_result_name(verdict.result)},
                 {"reason", text_or_null(verdict.reason)},
                 {"reboot_required", ctx.outcome.flash_succeeded},
                 {"interrupted_by", interrupt ? json(signal_name(interrupt)) : json(nullptr)},
                 {"unfinished_flashes", unfinished_json(ctx.history.reported)},
                 {"allow_unsafe_package", ctx.allow_unsafe_package},
                 {"adapters", std::move(adapters)}};
  // Outside text (catalogue names, report values) may hold any bytes: invalid UTF-8
  // is replaced rather than thrown about.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> write_summary(const RunContext& ctx, int exit_status) {
  // The end time and the recorded interrupt are read now, when the document is built.
  const std::string doc = summary_json(ctx, exit_status, time(nullptr), interrupt_signal());
  const ReplaceRule may_replace = [&ctx](int fd) { return summary_may_replace(ctx, fd); };
  // Only the failure's text is passed back. nullopt means the file was written.
  if (auto failure = write_file_safely(ctx.summary_path, doc, ".quillex-summary-", may_replace)) return failure->why;
  return std::nullopt;
}
