/*
 * Prints the -c table of installed and offered firmware for each inventoried adapter, then turns
 * the inventory's result into the exit status. show_firmware_table starts the reading run and
 * builds the inventory. Unless the build was fatal, it prints one block for each adapter flagged
 * kNicInventoried. It then hands that same result and inventory to current_status.
 */
#include "current_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "inventory.h"
#include "output.h"
#include "run_context.h"
#include "text.h"
#include "run_start.h"
#include "versions.h"

namespace {

// The table of one inventoried adapter: identifiers, installed version, offered
// versions in ascending order.
void print_adapter(const AdapterRecord& nic) {
  const std::string iface = nic.address.value_or("");
  // Without offered images there is no catalogue name: the column stays empty.
  const std::string name = nic.offers.empty() ? "" : nic.offers[0].name.value_or("");

  print_message(" PCI-ID              \t\tNIC\n");
  print_messagef("%04X-%04X-%04X-%04X \t%s \n\n", static_cast<unsigned>(nic.vendor_id),
                 static_cast<unsigned>(nic.device_id), static_cast<unsigned>(nic.subsystem_vendor_id),
                 static_cast<unsigned>(nic.subsystem_device_id), name.c_str());

  std::vector<std::string> ver_rows;
  // Each row is one offered version. The first row shares the line of the installed version, and
  // later rows repeat only the interface.
  offers_in_order(nic, &ver_rows);

  print_message("     (Installed)           (Available)\n");
  print_message("     Image      Version      Image        Version     \t\tInterface\n");
  print_message("------------------------------------------------------------------------\n");
  if (ver_rows.empty()) {
    // With no offered version, the Available column reads "Nothing" instead of a version.
    print_messagef("      ROM       %s    ROM\t\tNothing\t\t\t%s\n", nic.installed.str().c_str(), iface.c_str());
  } else {
    print_messagef("      ROM       %s    ROM\t\t%10s\t\t%s\n", nic.installed.str().c_str(), ver_rows[0].c_str(),
                   iface.c_str());
    for (size_t r = 1; r < ver_rows.size(); ++r)
      print_messagef("                               \t\t%10s\t\t%s\n", ver_rows[r].c_str(), iface.c_str());
  }
  print_message("\n");
}

}  // namespace

int32_t current_status(RunContext& ctx, InventoryResult built, const Inventory& inv) {
  // Order matters: a fatal inventory gives 1 even when the flash tool is also missing.
  if (built == InventoryResult::kFatal) return 1;
  if (ctx.tool_missing) return 2;
  if (built != InventoryResult::kNoVersionOrPsid) return 0;
  std::string first;
  for (const AdapterRecord& nic : inv.adapters)
    if (nic.query_failure && first.empty()) first = nic.tool_address.value_or("") + " " + *nic.query_failure;
  write_error("quillex: " + inventory_failure(built) + " (" + first + ")\n");
  return 2;
}

int32_t show_firmware_table(RunContext& ctx) {
  // A run that cannot start reading ends 1 before any inventory is built.
  if (!start_reading_run(ctx)) return 1;
  Inventory inv;
  const InventoryResult built = build_inventory(ctx, &inv);
  // Queries that failed without a fatal result still leave the other adapters' tables printed.
  if (built != InventoryResult::kFatal)
    for (const AdapterRecord& nic : inv.adapters)
      if (nic.flags & kNicInventoried) print_adapter(nic);
  return current_status(ctx, built, inv);
}
