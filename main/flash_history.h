// The flash history: a journal of every burn that outlives the package directory
// (/var/lib/quillex/history.jsonl, one JSON record a line). A "started" record is
// appended and synced before each burn, an "ended" record after it; a flash whose
// "started" record never got its "ended" record, and whose run is gone, was cut (a
// power loss, a killed run) and is reported once by the next flashing run, which then
// appends a "reported" record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter.h"
#include "flash_history_state.h"

struct RunContext;
struct BurnPlan;
struct ChildResult;

// Before a burn: appends the "started" record (time, host, address, PSID, installed
// version, image, target version, package directory, pid). Returns the flash's record
// id, "" when it could not be written (said once a run on stderr and as a WARNING, "the
// flash history cannot be used: WHY"; the flash goes on regardless).
std::string history_flash_started(RunContext& ctx, const AdapterRecord& nic, const BurnPlan& burn);
// After the burn, once its outcome is settled in ctx.results: appends the "ended"
// record (outcome, the tool's status and last output line, the reason, the verified
// version). Nothing for an empty `id`.
void history_flash_ended(RunContext& ctx, const std::string& id, const AdapterRecord& nic, const ChildResult& r);

// The unfinished flashes not yet reported, each with the version its adapter reports
// now (queried). A journal that cannot be read is said as for a write.
std::vector<UnfinishedFlash> find_unfinished_flashes(RunContext& ctx);
// For a flashing run, once it holds the lock: each unfinished flash on stderr and as a
// WARNING in the event log, kept in ctx for the summary, and recorded as reported.
void report_unfinished_flashes(RunContext& ctx);

// "an earlier flash of ADDR to VERSION, started TIME, never recorded its end; the
// adapter now reports VERSION".
std::string unfinished_sentence(const UnfinishedFlash& u);
// The summary's and the plan document's "unfinished_flashes" array.
nlohmann::ordered_json unfinished_json(const std::vector<UnfinishedFlash>& flashes);

// --history: the journal, newest first, as a table or (`json`) a JSON document on stdout.
// Returns 0, or 2 when the journal cannot be read (one line on stderr).
int print_flash_history(bool json);
