/*
 * Records what became of each adapter in a flashing run and turns those records into one-line
 * failure reasons. RunResults keeps two vectors indexed alike, entries_ and records_. expect
 * appends to both. decide, note_burn and entry_of find an entry by comparing a record's address
 * with the stored pointers, so a record that was never expected is ignored. run_failure_line and
 * adapters_failure read the finished results, and both let the first noted failure outrank counts
 * computed from the entries.
 */
#include "run_outcomes.h"

#include <algorithm>
#include <cstring>

#include "event_log.h"
#include "text.h"
#include "versions.h"

const char* run_result_name(RunResult r) {
  switch (r) {
    case RunResult::kSuccess: return "success";
    case RunResult::kFailed: return "failed";
    case RunResult::kRefused: return "refused";
    case RunResult::kFatal: return "fatal";
    case RunResult::kInterrupted: return "interrupted";
    case RunResult::kQuit: return "quit";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer. It falls
  // back to "failed".
  return "failed";
}

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kFlashed: return "flashed";
    case Outcome::kFailed: return "failed";
    case Outcome::kUpToDate: return "up_to_date";
    case Outcome::kDeclined: return "declined";
    case Outcome::kNotOffered: return "not_offered";
    case Outcome::kRefused: return "refused";
    case Outcome::kNotReached: return "not_reached";
  }
  // The same fallback for an out-of-range value, here "not_reached".
  return "not_reached";
}

namespace {
// The image and version the record's highest offer would flash.
void take_offer(AdapterOutcome& e, const AdapterRecord& rec) {
  // highest_offer yields no index for a record without offers. In that case image and
  // target_version keep whatever they held before.
  if (const std::optional<size_t> top = highest_offer(rec.offers)) {
    e.image = rec.offers[*top].image;
    e.target_version = rec.offers[*top].version.str();
  }
}
}  // namespace

void RunResults::expect(const AdapterRecord& rec, const std::string& psid) {
  AdapterOutcome e;
  e.address = rec.tool_address.value_or("");
  // An empty psid argument selects the record's own PSID, and a record without one gives an empty
  // string.
  e.psid = psid.empty() ? rec.psid.value_or("") : psid;
  e.mac = rec.base_mac.value_or("");
  // The installed version is taken only from inventoried records. A function whose query failed
  // keeps installed_before empty.
  if (rec.flags & kNicInventoried) e.installed_before = rec.installed.str();
  e.query_failed = rec.query_failure.has_value();
  take_offer(e, rec);
  entries_.push_back(std::move(e));
  // The pointer is only compared, never read through. It pairs with the entry at the same index.
  records_.push_back(&rec);
}

void RunResults::decide(const AdapterRecord& rec, Outcome o, std::optional<std::string> reason,
                        std::optional<std::string> verified) {
  const std::optional<size_t> i = index_of(rec);
  if (!i) return;
  AdapterOutcome& e = entries_[*i];
  // An address the record gained after expect fills an entry that was created empty. A known
  // address is never overwritten.
  if (e.address.empty()) e.address = rec.tool_address.value_or("");
  // Offers are read again so the entry shows what they held when the decision was settled.
  take_offer(e, rec);
  e.outcome = o;
  e.reason = std::move(reason);
  e.verified_version = std::move(verified);
}

void RunResults::note_burn(const AdapterRecord& rec, time_t started, time_t ended) {
  const std::optional<size_t> i = index_of(rec);
  if (!i) return;
  entries_[*i].burn_started = started;
  entries_[*i].burn_ended = ended;
}

const AdapterOutcome* RunResults::entry_of(const AdapterRecord& rec) const {
  const std::optional<size_t> i = index_of(rec);
  return i ? &entries_[*i] : nullptr;
}

std::optional<size_t> RunResults::index_of(const AdapterRecord& rec) const {
  // This is a linear search. If the same record was expected twice, the first entry is the one
  // found and updated.
  const auto it = std::find(records_.begin(), records_.end(), &rec);
  if (it == records_.end()) return std::nullopt;
  return static_cast<size_t>(it - records_.begin());
}

size_t RunResults::count(Outcome o) const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [o](const AdapterOutcome& e) { return e.outcome == o; }));
}

void RunResults::note_failure(const std::string& why, RunResult kind) {
  // Once a failure is noted, later calls change neither its text nor its kind.
  if (!failure_.empty()) return;
  failure_ = why;
  failure_kind_ = kind;
}

void RunResults::note_gap(const std::string& why) {
  // Duplicate texts are dropped and first-noted order is kept, so gaps().front() is the earliest
  // gap.
  if (std::find(gaps_.begin(), gaps_.end(), why) == gaps_.end()) gaps_.push_back(why);
}

std::string run_failure_line(const RunResults& results, int status, int interrupt, bool in_flash, bool log_open,
                             bool silent) {
  // A zero status or a reason already on stderr gives "", which end_run does not print.
  if (status == 0 || results.said()) return "";
  const std::string see = log_open ? std::string("; see ") + kEventLogName + "\n" : "\n";
  // sigabbrev_np can return null for a number without a name, and "?" stands in for it in the text
  // then.
  const char* const name = sigabbrev_np(interrupt) ? sigabbrev_np(interrupt) : "?";
  if (interrupt != 0 && in_flash)
    return strformat("quillex: interrupted by SIG%s during a firmware flash; the flash finished, no further adapter "
                     "was flashed",
                     name) +
           see;
  if (interrupt != 0)
    return strformat("quillex: interrupted by SIG%s outside a firmware flash; no further adapter was flashed", name) +
           see;
  if (!results.failure().empty()) return "quillex: " + results.failure() + see;
  if (auto why = adapters_failure(results)) return "quillex: " + *why + see;
  const size_t total = results.entries().size();
  // In a silent run, status 1 with every entry kUpToDate means there was nothing to flash. For
  // example, 3 of 3 entries up to date gives the plain up-to-date line, without the log pointer.
  if (silent && status == 1 && total > 0 && results.count(Outcome::kUpToDate) == total)
    return "quillex: every adapter is up to date\n";
  return strformat("quillex: the run ended with status %d", status) + see;
}

namespace {
// The entries with outcome `o` whose query did (`queried`) or did not fail, and " (ADDRESS:
// REASON)" of the first of them.
size_t count_of(const RunResults& results, Outcome o, bool query_failed, std::string* first) {
  size_t n = 0;
  for (const AdapterOutcome& e : results.entries()) {
    if (e.outcome != o || e.query_failed != query_failed) continue;
    // n++ == 0 singles out the first matching entry. If that entry has no reason, first stays
    // unchanged even when a later match has one.
    if (n++ == 0 && e.reason) *first = " (" + e.address + ": " + *e.reason + ")";
  }
  return n;
}
}  // namespace

std::optional<std::string> adapters_failure(const RunResults& results) {
  std::string first;
  const size_t failed = count_of(results, Outcome::kFailed, false, &first);
  if (failed > 0)
    return strformat("%zu of %zu flashes failed", failed, failed + results.count(Outcome::kFlashed)) + first;
  // first can be reused here because the previous count matched nothing and so left it untouched.
  const size_t refused = count_of(results, Outcome::kRefused, false, &first);
  if (refused > 0)
    return strformat("%zu of %zu adapters %s refused", refused, results.entries().size(), refused == 1 ? "was" : "were") +
           first;
  // Failed queries come last, so they are reported only when no flash failed and no adapter was
  // refused.
  const size_t unqueried = count_of(results, Outcome::kFailed, true, &first);
  if (unqueried > 0)
    return strformat("the query of %zu of %zu Veltrix functions failed", unqueried, results.entries().size()) + first;
  return std::nullopt;
}
