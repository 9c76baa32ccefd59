// Update mode driver: inventory, per-adapter decision, flashing.
#pragma once

#include <cstdint>

// Mode driver. Opens the event log, builds the inventory, asks about (or silently
// decides on) each adapter with offered images and flashes the selected ones in turn.
// Returns the exit status: the builder's 1 or 2 when it failed; 3 when the operator
// quit; 1 when a silent run found every adapter up to date; 2 when a flash failed;
// else 0.
int32_t fwupg();

// Decides about g_ninfo[uNicIdx] when it is an inventoried adapter: warns about offered
// images without a file name, then asks (is_FW_needed). Yes selects the adapter, "c"
// selects it and stops further selection (kNoMoreSelection), quit sets kRunCancelled;
// quit and no clear the adapter's flags. Returns 0.
int select_firmware(uint32_t uNicIdx);

// Lists the installed and the offered versions of g_ninfo[uNicIdx] (offered ones
// ascending, into ver_buf) and asks whether to flash, with default yes when an offered
// version is newer than the installed one, else default no. In a run whose options are
// -s alone an adapter without a newer version is skipped without asking and counted.
// Returns the answer (0 yes, 1 no, 2 quit, 3 "c"), or 1 for an adapter skipped.
int is_FW_needed(uint32_t uNicIdx);
