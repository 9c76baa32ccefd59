// What became of each adapter in a flashing run, and why a failing run failed: filled
// in as the run goes, read when it ends (the summary file, the reason line on stderr).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"

// How a run ended as a whole, as the summary's `result` names it.
enum class RunResult { kSuccess, kFailed, kRefused, kFatal, kInterrupted, kQuit };

// "success", "failed", "refused", "fatal", "interrupted", "quit".
const char* run_result_name(RunResult r);

enum class Outcome { kFlashed, kFailed, kUpToDate, kDeclined, kNotOffered, kRefused, kNotReached };

// "flashed", "failed", "up_to_date", "declined", "not_offered", "refused", "not_reached".
const char* outcome_name(Outcome o);

// One adapter of the run.
struct AdapterOutcome {
  std::string address;                          // PCI address as the run knows it
  std::string psid;
  std::string mac;                              // base MAC as first read (query or report)
  std::optional<std::string> installed_before;  // installed version; nothing when unknown
  std::optional<std::string> image;             // image file name of the highest offer
  std::optional<std::string> target_version;    // its version
  Outcome outcome = Outcome::kNotReached;
  std::optional<std::string> reason;            // why, on one line; nothing for a plain flash
  std::optional<std::string> verified_version;  // read back after the burn
  bool query_failed = false;                    // the adapter's query failed: never judged
  std::optional<time_t> burn_started;           // when its burn started and ended; nothing
  std::optional<time_t> burn_ended;             // when no burn ran
};

// The adapters of one run, in the order the run handles them.
class RunResults {
 public:
  RunResults() : started_(time(nullptr)) {}

  // Adds an entry for the record (not reached until decided), with the image and version
  // of its highest offer. The record must stay in
  // place until the run has handled it: decide() finds the entry by the record's address
  // in memory. `psid` overrides the record's own PSID when not empty.
  void expect(const AdapterRecord& rec, const std::string& psid = "");
  // Settles the entry of the record (nothing happens for a record never expected). The
  // image and target version are taken again from the record's offers as they are now.
  void decide(const AdapterRecord& rec, Outcome o, std::optional<std::string> reason = std::nullopt,
              std::optional<std::string> verified = std::nullopt);

  // The times of the record's burn (nothing happens for a record never expected).
  void note_burn(const AdapterRecord& rec, time_t started, time_t ended);

  const std::vector<AdapterOutcome>& entries() const { return entries_; }
  // The entry of the record, or nullptr for a record never expected.
  const AdapterOutcome* entry_of(const AdapterRecord& rec) const;
  size_t count(Outcome o) const;
  time_t started() const { return started_; }

  // Why the run failed, in a few words, and how (the first failure noted wins; see
  // run_failure_line and run_verdict): kRefused when the run was not allowed to start,
  // kFatal when it could not go on, kFailed when it went on and failed.
  void note_failure(const std::string& why, RunResult kind = RunResult::kFailed);
  const std::string& failure() const { return failure_; }
  RunResult failure_kind() const { return failure_kind_; }
  // Something the run could not look at, though it went on (a catalogue read only in
  // part, or without a single entry): such a run is no success. Each text kept once, in
  // the order noted.
  void note_gap(const std::string& why);
  const std::vector<std::string>& gaps() const { return gaps_; }
  // Set when the reason for the run's failure is already on stderr.
  void note_said() { said_ = true; }
  bool said() const { return said_; }

 private:
  // Where the record's entry is, if it was expected.
  std::optional<size_t> index_of(const AdapterRecord& rec) const;

  std::vector<AdapterOutcome> entries_;
  std::vector<const AdapterRecord*> records_;  // the record of each entry, only compared
  time_t started_;
  std::string failure_;
  RunResult failure_kind_ = RunResult::kFailed;
  std::vector<std::string> gaps_;
  bool said_ = false;
};

// The one line on stderr ("quillex: ...\n") that says why a -s, -d or -u run ended with
// a non-zero `status` and where to look, or "" when there is nothing to add: the
// status is 0, or the reason is already on stderr. In order: an interrupt (`interrupt`:
// the signal recorded; `in_flash`: it arrived during a flash and was held back until
// the flash had ended), the failure noted in `results`, failed
// flashes ("1 of 3 flashes failed"), refused adapters, a silent run that found every
// adapter up to date (status 1), else the bare status. "; see vxtflint.log" follows
// when `log_open`.
std::string run_failure_line(const RunResults& results, int status, int interrupt, bool in_flash, bool log_open,
                             bool silent);

// "1 of 3 flashes failed" when a flash failed, else "1 of 2 adapters was refused" when
// the flash decision refused one, else "the query of 1 of 3 Veltrix functions failed"
// when a query failed, else nothing; the first such adapter's address and reason follow
// in parentheses ("... failed (0000:03:00.0: the flash tool ended with status 1: ...)").
std::optional<std::string> adapters_failure(const RunResults& results);
