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
void print_adapter(const nic_info& nic) {
  const std::string iface = nic.pinterfacename.value_or("");
  // Without offered images there is no catalogue name: the column stays empty.
  const std::string name = nic.offers.empty() ? "" : nic.offers[0].name.value_or("");

  print_message(" PCI-ID              \t\tNIC\n");
  print_messagef("%04X-%04X-%04X-%04X \t%s \n\n", static_cast<unsigned>(nic.ven_id), static_cast<unsigned>(nic.dev_id),
                 static_cast<unsigned>(nic.sub_ven_id), static_cast<unsigned>(nic.sub_dev_id), name.c_str());

  std::vector<std::string> ver_rows;
  sort_fw(nic, &ver_rows);

  print_message("     (Installed)           (Available)\n");
  print_message("     Image      Version      Image        Version     \t\tInterface\n");
  print_message("------------------------------------------------------------------------\n");
  if (ver_rows.empty()) {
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

int32_t show_current(RunContext& ctx) {
  if (!start_reading_run(ctx)) return 1;
  Inventory inv;
  if (build_NIC_list(ctx, &inv) == kRunFatal) return 1;  // whatever else it built is listed
  for (const nic_info& nic : inv.adapters)
    if (nic.flags & kNicInventoried) print_adapter(nic);
  return 0;
}
