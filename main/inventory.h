// The adapter inventory: g_ninfo from PCI, the flash tool, sysfs and the catalogue.
#pragma once

#include <cstdint>

// Builds g_ninfo, g_nNics, fw_number, g_nVeltrixPorts. The event log must be open.
// Returns 0 when at least one vendor adapter was inventoried, 1 when no vendor
// function counts as an adapter, 2 when none yielded both version and PSID.
int32_t build_NIC_list();
