// The JSON documents of -c --json and --plan --json.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;
struct PlanDoc;

// -c --json: the inventory under a shared lock, as one JSON document in *out. Returns
// what -c returns: 1 when the event log or the lock cannot be had or the inventory hit
// a fatal error (*out empty); 2, the document made all the same, when the run could
// not look (see current_status); else 0.
int32_t current_json(RunContext& ctx, std::string* out);

// The document of `doc`, indented, ending in a line feed: schema, tool, version, host,
// secure_boot, mode (only when doc.mode is set), adapters (with plan and reason only
// when doc.mode is set), other_functions, problems. Text that is not UTF-8 is replaced, not
// refused.
std::string json_document(const RunContext& ctx, const PlanDoc& doc);
