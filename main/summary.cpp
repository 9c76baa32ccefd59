#include "summary.h"

#include <cstring>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "flash_history.h"
#include "options.h"
#include "quillex_version.h"
#include "run_context.h"
#include "run_verdict.h"
#include "safe_write.h"
#include "signals.h"
#include "utc_time.h"

namespace {

using json = nlohmann::ordered_json;  // fields in the documented order

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::string host_name() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

// Why an adapter the run never reached was left, when nothing more precise was noted.
std::optional<std::string> unreached_reason(const RunContext& ctx, int interrupt) {
  if (interrupt != 0) return "the run was interrupted by " + signal_name(interrupt);
  if (ctx.outcome.cancelled) return std::string("the operator quit the run");
  if (!ctx.results.failure().empty()) return ctx.results.failure();
  return std::nullopt;
}

json adapter_json(const AdapterOutcome& e, const std::optional<std::string>& unreached) {
  const bool left = e.outcome == Outcome::kNotReached && !e.reason;
  return json{{"address", e.address},
              {"psid", e.psid},
              {"mac", e.mac},
              {"installed_before", text_or_null(e.installed_before)},
              {"image", text_or_null(e.image)},
              {"target_version", text_or_null(e.target_version)},
              {"outcome", outcome_name(e.outcome)},
              {"reason", text_or_null(left ? unreached : e.reason)},
              {"verified_version", text_or_null(e.verified_version)}};
}

}  // namespace

std::string summary_json(const RunContext& ctx, int exit_status, time_t ended, int interrupt) {
  const std::optional<std::string> unreached = unreached_reason(ctx, interrupt);
  const RunVerdict verdict = run_verdict(ctx, exit_status, interrupt);
  json adapters = json::array();
  for (const AdapterOutcome& e : ctx.results.entries()) adapters.push_back(adapter_json(e, unreached));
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
                 {"adapters", std::move(adapters)}};
  // Outside text (catalogue names, report values) may hold any bytes: invalid UTF-8
  // is replaced rather than thrown about.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> write_summary(const RunContext& ctx, int exit_status) {
  const std::string doc = summary_json(ctx, exit_status, time(nullptr), interrupt_signal());
  if (auto failure = write_file_safely(ctx.summary_path, doc, ".quillex-summary-")) return failure->why;
  return std::nullopt;
}
