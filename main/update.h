// Update mode driver: inventory, per-adapter decision, flashing.
#pragma once

#include <cstdint>

#include "adapter.h"

struct RunContext;

// Mode driver. Opens the event log, takes the flashing lock, builds the inventory,
// asks about (or silently decides on) each adapter with offered images and flashes the
// selected ones in turn. Returns the exit status: 1 when the log or the lock could not
// be had or the inventory hit a fatal error; the builder's 1 or 2 when it failed; 3
// when the operator quit; 1 when a silent run found every adapter up to date; 2 when a
// flash failed; 128 + signal when an interrupt arrived during a flash; else 0.
int32_t fwupg(RunContext& ctx);

// What the decision about one adapter found.
enum class Decision { kAnswered, kSkippedUpToDate };

// Decides about an inventoried adapter: warns about offered images without a file
// name, then asks (is_FW_needed). Yes selects the adapter, "c" selects it and stops
// further selection, quit cancels the run; quit and no clear the adapter's flags.
Decision select_firmware(RunContext& ctx, nic_info& nic);

// Lists the installed and the offered versions (offered ones ascending) and asks
// whether to flash, with default yes when an offered version is newer than the
// installed one, else default no. In a run whose options are -s alone an adapter
// without a newer version is skipped without asking (*skipped set). Returns the answer
// (0 yes, 1 no, 2 quit, 3 "c"), or 1 for an adapter skipped.
int is_FW_needed(RunContext& ctx, const nic_info& nic, bool* skipped);
