/*
 * Keeps the flash history journal and reads it back. Around each burn, history_flash_started and
 * history_flash_ended append a "started" and an "ended" JSON line that share one id. parse_journal
 * groups the lines back into flashes by that id. A flash with no "ended" line, no "reported" line
 * and no live process is unfinished: report_unfinished_flashes shows it and appends a "reported"
 * line, so a later run skips it. Any journal read or write failure is announced once per run,
 * guarded by ctx.history.trouble_said.
 */
#include "flash_history.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "decision.h"
#include "error.h"
#include "flash_journal.h"
#include "flash_query.h"
#include "process.h"
#include "query_pool.h"
#include "quillex_version.h"
#include "run_context.h"
#include "text.h"
#include "utc_time.h"

namespace {

using json = nlohmann::ordered_json;

// An absent optional becomes JSON null, so the record still carries the key.
json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Returns nothing when the key is missing or its value is not a string, so a number under a text
// key reads as absent; callers that need text add value_or("").
std::optional<std::string> text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Passing one byte less than the buffer keeps a zero terminator even when the name is truncated;
// failure gives "".
std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Gives "" when getcwd fails, for example when the path does not fit in PATH_MAX bytes.
std::string working_dir() {
  char dir[PATH_MAX] = {0};
  return getcwd(dir, sizeof dir) ? dir : "";
}

// A record id that no other flash has: the time to the nanosecond and the pid.
std::string new_id() {
  // Example: 12 s, 5 ns and pid 42 give "12.000000005-42"; %09ld pads the nanoseconds to nine
  // digits.
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return strformat("%lld.%09ld-%d", static_cast<long long>(ts.tv_sec), ts.tv_nsec, static_cast<int>(getpid()));
}

// The journal cannot be read or written: said once a run, on stderr and in the event log.
void journal_trouble(RunContext& ctx, const std::string& why) {
  // Later failures in the same run are silent, so a run whose journal is unusable warns only once,
  // not once per burn.
  if (ctx.history.trouble_said) return;
  ctx.history.trouble_said = true;
  write_error("quillex: the flash history cannot be used: " + why + "\n");
  ctx.log.add(kTagWarning, "The flash history cannot be used: " + why + "\n");
}

void append(RunContext& ctx, const json& record) {
  // dump(-1) writes the record compactly, so it stays on one line, which parse_journal needs
  // because it splits on newlines; error_handler_t::replace turns invalid UTF-8 into replacement
  // characters instead of throwing.
  if (auto why = journal_append(record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"))
    journal_trouble(ctx, *why);
}

// One flash as the journal tells it: its "started" record and what followed.
struct JournalFlash {
  json started;
  json ended;  // null until its "ended" record
  std::optional<std::string> reported;  // when a run reported it as unfinished
};

// Each newline-separated line is parsed on its own; a last line without a newline is still read,
// and an empty line fails to parse and is skipped.
std::vector<JournalFlash> parse_journal(const std::string& text) {
  std::vector<JournalFlash> flashes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // With no callback and exceptions off, bad input yields a discarded value, which is not an
    // object and is skipped below.
    const json rec = json::parse(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(end),
                                 nullptr, false);
    pos = end + 1;
    if (!rec.is_object()) continue;  // a line cut by a power loss, or not ours
    const std::optional<std::string> kind = text_of(rec, "record"), id = text_of(rec, "id");
    if (!kind || !id) continue;
    if (*kind == "started") {
      flashes.push_back(JournalFlash{rec, nullptr, std::nullopt});
      continue;
    }
    // Searches from the newest flash, so if two "started" lines share an id, later records attach
    // to the later one; a record with no earlier "started" of its id is dropped.
    const auto it = std::find_if(flashes.rbegin(), flashes.rend(),
                                 [&](const JournalFlash& f) { return text_of(f.started, "id") == id; });
    if (it == flashes.rend()) continue;
    // A second "ended" record replaces the first; a "reported" record without a time still marks
    // the flash as reported, with "".
    if (*kind == "ended") it->ended = rec;
    else if (*kind == "reported") it->reported = text_of(rec, "time").value_or("");
  }
  return flashes;
}

// The process identity comes from the "started" record; missing fields default to "" and 0 before
// process_alive judges them.
bool still_running(const JournalFlash& f) {
  ProcessIdentity who;
  who.boot_id = text_of(f.started, "boot_id").value_or("");
  who.pid = f.started.value("pid", 0LL);
  who.start_ticks = f.started.value("process_start", 0ULL);
  return process_alive(who);
}

// "flashed", "failed", "in_progress" (its run goes on) or "unfinished".
std::string outcome_of(const JournalFlash& f) {
  // An "ended" record without a text outcome counts as "failed".
  if (!f.ended.is_null()) return text_of(f.ended, "outcome").value_or("failed");
  return still_running(f) ? "in_progress" : "unfinished";
}

// Missing text fields become ""; installed_before and image stay absent when the record lacks
// them.
UnfinishedFlash unfinished_of(const JournalFlash& f) {
  UnfinishedFlash u;
  u.id = text_of(f.started, "id").value_or("");
  u.address = text_of(f.started, "address").value_or("");
  u.psid = text_of(f.started, "psid").value_or("");
  u.installed_before = text_of(f.started, "installed_before");
  u.image = text_of(f.started, "image");
  u.target_version = text_of(f.started, "target_version").value_or("");
  u.started = text_of(f.started, "time").value_or("");
  u.package_dir = text_of(f.started, "package_dir").value_or("");
  u.pid = f.started.value("pid", 0LL);
  return u;
}

}  // namespace

// Uses the run's result entry for PSID and installed version when there is one; without it, the
// PSID comes from nic and installed_before is null. Writes through journal_append directly, not
// append, because a failed write must return "" so the matching "ended" record is skipped.
std::string history_flash_started(RunContext& ctx, const AdapterRecord& nic, const BurnPlan& burn) {
  const AdapterOutcome* entry = ctx.results.entry_of(nic);
  const ProcessIdentity me = this_process();
  const std::string id = new_id();
  json rec{{"record", "started"},
           {"id", id},
           {"time", iso8601_utc(time(nullptr))},
           {"host", host_name()},
           {"address", nic.tool_address.value_or("")},
           {"psid", entry ? entry->psid : nic.psid.value_or("")},
           {"installed_before", entry ? text_or_null(entry->installed_before) : json(nullptr)},
           {"image", text_or_null(burn.chosen.image)},
           {"target_version", burn.chosen.version.str()},
           {"package_dir", working_dir()},
           {"pid", me.pid},
           {"boot_id", me.boot_id},
           {"process_start", me.start_ticks}};
  if (auto why = journal_append(rec.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) {
    journal_trouble(ctx, *why);
    return "";
  }
  return id;
}

void history_flash_ended(RunContext& ctx, const std::string& id, const AdapterRecord& nic, const ChildResult& r) {
  // An empty id means the "started" record was never written, so no unmatched "ended" record is
  // appended.
  if (id.empty()) return;
  const AdapterOutcome* entry = ctx.results.entry_of(nic);
  // Reads the outcome from ctx.results, so the caller must settle it first; no entry counts as
  // "failed". tool_status is null when the tool did not exit normally.
  const bool flashed = entry && entry->outcome == Outcome::kFlashed;
  append(ctx, json{{"record", "ended"},
                   {"id", id},
                   {"time", iso8601_utc(time(nullptr))},
                   {"outcome", flashed ? "flashed" : "failed"},
                   {"tool_status", r.exited ? json(r.exit_status) : json(nullptr)},
                   {"tool_last_line", last_line_of(r.tail)},
                   {"reason", entry ? text_or_null(entry->reason) : json(nullptr)},
                   {"verified_version", entry ? text_or_null(entry->verified_version) : json(nullptr)}});
}

// An unreadable journal is announced like a failed write and yields no flashes.
std::vector<UnfinishedFlash> find_unfinished_flashes(RunContext& ctx) {
  std::string text;
  if (auto why = journal_read(&text)) {
    journal_trouble(ctx, *why);
    return {};
  }
  std::vector<UnfinishedFlash> found;
  for (const JournalFlash& f : parse_journal(text)) {
    // Flashes that ended, were already reported, or whose process still lives are not unfinished.
    if (!f.ended.is_null() || f.reported || still_running(f)) continue;
    UnfinishedFlash u = unfinished_of(f);
    std::string now;
    // A status of 0 means the query succeeded; the reply is escaped here, so later users print it
    // as it is. On failure now_reports stays empty.
    if (query_firmware_value(ctx.boot, u.address, &now, "FW Version") == 0) u.now_reports = escape_controls(now);
    found.push_back(std::move(u));
  }
  return found;
}

// Each flash is announced before its "reported" record is appended; if that append fails, only the
// once-per-run warning follows, and the next run finds the flash again.
void report_unfinished_flashes(RunContext& ctx) {
  for (UnfinishedFlash& u : find_unfinished_flashes(ctx)) {
    const std::string sentence = unfinished_sentence(u);
    write_error("quillex: " + sentence + "\n");
    ctx.log.add(kTagWarning, sentence + "\n");
    append(ctx, json{{"record", "reported"},
                     {"id", u.id},
                     {"time", iso8601_utc(time(nullptr))},
                     {"now_reports", text_or_null(u.now_reports)}});
    ctx.history.reported.push_back(std::move(u));
  }
}

// now_reports is printed without escaping because find_unfinished_flashes already escaped it.
std::string unfinished_sentence(const UnfinishedFlash& u) {
  return strformat("an earlier flash of %s to %s, started %s, never recorded its end; the adapter now reports %s",
                   escape_controls(u.address).c_str(), escape_controls(u.target_version).c_str(),
                   escape_controls(u.started).c_str(),
                   u.now_reports ? u.now_reports->c_str() : "nothing (its query failed)");
}

// The record id is left out of the array.
json unfinished_json(const std::vector<UnfinishedFlash>& flashes) {
  json list = json::array();
  for (const UnfinishedFlash& u : flashes)
    list.push_back(json{{"address", u.address},
                        {"psid", u.psid},
                        {"installed_before", text_or_null(u.installed_before)},
                        {"image", text_or_null(u.image)},
                        {"target_version", u.target_version},
                        {"started", u.started},
                        {"package_dir", u.package_dir},
                        {"pid", u.pid},
                        {"now_reports", text_or_null(u.now_reports)}});
  return list;
}

namespace {

// The ended lambda gives null when there is no "ended" record or no such key; unlike text_of, it
// keeps non-string values such as the numeric tool_status.
json history_entry(const JournalFlash& f) {
  const json& s = f.started;
  const json& e = f.ended;
  const auto ended = [&e](const char* key) { return e.is_object() && e.contains(key) ? e[key] : json(nullptr); };
  return json{{"started", text_or_null(text_of(s, "time"))},
              {"ended", ended("time")},
              {"host", text_or_null(text_of(s, "host"))},
              {"address", text_or_null(text_of(s, "address"))},
              {"psid", text_or_null(text_of(s, "psid"))},
              {"installed_before", text_or_null(text_of(s, "installed_before"))},
              {"image", text_or_null(text_of(s, "image"))},
              {"target_version", text_or_null(text_of(s, "target_version"))},
              {"package_dir", text_or_null(text_of(s, "package_dir"))},
              {"pid", s.value("pid", 0LL)},
              {"outcome", outcome_of(f)},
              {"tool_status", ended("tool_status")},
              {"tool_last_line", ended("tool_last_line")},
              {"reason", ended("reason")},
              {"verified_version", ended("verified_version")},
              {"reported", text_or_null(f.reported)}};
}

// Any non-string value, null included, shows as "-".
std::string cell(const json& v) { return v.is_string() ? escape_controls(v.get<std::string>()) : "-"; }

// What the table's last column says about one flash.
std::string detail_of(const json& h) {
  const std::string outcome = h["outcome"].get<std::string>();
  if (outcome == "unfinished")
    return h["reported"].is_null() ? "never recorded its end" : "never recorded its end (reported " +
                                                                     cell(h["reported"]) + ")";
  if (outcome == "in_progress") return "its run goes on (pid " + std::to_string(h["pid"].get<long long>()) + ")";
  if (h["reason"].is_string()) {
    std::string d = cell(h["reason"]);
    // The reason quotes the tool's last line already, except in records of older runs.
    const std::string last = h["tool_last_line"].is_string() ? h["tool_last_line"].get<std::string>() : "";
    // Adds the tool's last line only to a failed flash whose reason does not already contain it.
    // Example: reason "flash tool failed: X" with last line "X" stays as it is.
    if (!last.empty() && outcome == "failed" && h["reason"].get<std::string>().find(last) == std::string::npos)
      d += ": " + cell(h["tool_last_line"]);
    return d;
  }
  // Without a reason, the verified version is shown, or "verified -" when none was recorded.
  return "verified " + cell(h["verified_version"]);
}

// Each column except the last is padded to its widest cell plus two spaces, and the last is not
// padded, so lines have no trailing blanks. Example: in a column whose widest cell is "STARTED"
// (7), a 3-character cell gets 6 spaces.
std::string history_table(const json& flashes) {
  if (flashes.empty()) return std::string("No flash is recorded in ") + kJournalPath + ".\n";
  std::vector<std::vector<std::string>> rows{{"STARTED", "ADDRESS", "PSID", "FROM", "TO", "OUTCOME", "DETAIL"}};
  for (const json& h : flashes)
    rows.push_back({cell(h["started"]), cell(h["address"]), cell(h["psid"]), cell(h["installed_before"]),
                    cell(h["target_version"]), cell(h["outcome"]), detail_of(h)});
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Reading needs no RunContext and no lock; a read failure prints one line and returns 2, and an
// empty journal still returns 0.
int print_flash_history(bool as_json) {
  std::string text;
  if (auto why = journal_read(&text)) {
    write_error("quillex: the flash history cannot be read: " + *why + "\n");
    return 2;
  }
  const std::vector<JournalFlash> flashes = parse_journal(text);
  json list = json::array();
  // The journal is in append order, so walking it in reverse lists the newest flash first.
  for (auto it = flashes.rbegin(); it != flashes.rend(); ++it) list.push_back(history_entry(*it));
  std::string out;
  if (as_json)
    out = json{{"schema", 1},
               {"tool", "quillex"},
               {"version", QUILLEX_VERSION},
               {"host", host_name()},
               {"journal", kJournalPath},
               {"flashes", list}}
              .dump(2, ' ', false, json::error_handler_t::replace) +
          "\n";
  else
    out = history_table(list);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
