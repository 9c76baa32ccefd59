// The JSON documents of -c --json and --plan --json.
#pragma once

#include <cstdint>
#include <string>

struct RunContext;

// -c --json: the inventory under a shared lock, as one JSON document in *out. Returns
// what -c returns: 1 when the event log or the lock cannot be had or the inventory hit
// a fatal error (*out empty), else 0.
int32_t current_json(RunContext& ctx, std::string* out);
