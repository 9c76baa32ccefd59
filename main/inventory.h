// The adapter inventory: one record per listed PCI function, from PCI, the flash
// tool, sysfs and the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter.h"

struct RunContext;
class QueryNotes;

// Longest query values taken (longer ones count as not found, with a note in the
// query notes file): a PSID must leave the PCI identifier string within 49 characters.
constexpr size_t kMaxQueryValue = 49;
constexpr size_t kMaxPsid = 29;

// A function that is not listed because a lower function of its device is.
struct UnlistedFunction {
  bool vendor = false;      // a function of this vendor (by the listed functions' test)
  std::string vendor_name;  // the PCI ID database's vendor name
  AdapterRecord record;     // its address in tool_address, its sysfs ids where readable, and
                            // the listed function's address in second_function_of
};

struct Inventory {
  std::vector<AdapterRecord> adapters;    // one record per listed function, address order
                                          // (other vendors' functions: empty records)
  std::vector<std::string> vendor_names;  // the PCI ID database's vendor name of each
  std::vector<std::string> addresses;     // the PCI address of each listed function
  std::vector<UnlistedFunction> unlisted;  // address order; nothing queried or told of them
  int32_t vendor_ports = 0;               // vendor functions that count as adapters
  std::shared_ptr<QueryNotes> notes;      // the query notes file, removed with the last copy
                                          // of the inventory when nothing was noted
};

// How building the inventory ended.
enum class InventoryResult {
  kAdapters,         // at least one vendor adapter was inventoried
  kNoAdapter,        // no vendor function counts as an adapter
  kNoVersionOrPsid,  // no vendor function yielded both version and PSID
  kFatal,            // the run cannot go on; the reason is reported
};

// Builds the inventory, printing the list of detected adapters and per-adapter details.
// A listed function is a vendor function when libpci gives vendor id 0x15B3 or its
// vendor name contains "Veltrix" or "15B3" (case ignored). Each vendor function is
// queried once, functions of different devices side by side (see run_queries); what is
// printed, noted and logged then follows in listing order, as if each function had been
// queried in turn. Failed queries are noted in a /tmp/dataXXXXXX file left for the
// operator (removed with the inventory when nothing was noted). Query values are
// printed with their control bytes escaped. A second function of an adapter
// already listed (same PSID and same non-empty base MAC) is skipped. A vendor function
// that is not inventoried keeps a record all the same, with its address and why: the
// reason its query failed (query_failure) or the address of the function it is a second
// one of (second_function_of). The event log
// must be open. Returns kFatal when a vendor function's sysfs identifiers cannot be read
// or the catalogue cannot be opened, and at once after the queries when an interrupt
// stopped them (see run_queries; the caller asks interrupt_signal()).
InventoryResult build_inventory(RunContext& ctx, Inventory* inv);

// Why building the inventory found nothing to work on (kNoAdapter or kNoVersionOrPsid).
std::string inventory_failure(InventoryResult built);

// The exit status of a run whose inventory found nothing to work on: 1 for kNoAdapter,
// 2 for kNoVersionOrPsid.
int32_t inventory_status(InventoryResult built);
