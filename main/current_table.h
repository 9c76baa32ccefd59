// The -c table of installed and offered firmware.
#pragma once

#include <cstdint>

#include "inventory.h"

struct RunContext;

// Mode driver; returns the process exit status, as current_status gives it.
int32_t show_firmware_table(RunContext& ctx);

// The status of -c (table or --json) once build_inventory returned `built` for `inv`:
// 1 when the inventory hit a fatal error (kFatal); 2 when the run could not look at the
// adapters: the packaged flash tool is missing (already said on stderr), or vendor
// functions were listed but no query gave a version and PSID (then one line on stderr
// says so, with the first function's failure); else 0, also when some queries failed.
int32_t current_status(RunContext& ctx, InventoryResult built, const Inventory& inv);
