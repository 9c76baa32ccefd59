#include "current_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "globals.h"
#include "inventory.h"
#include "output.h"
#include "versions.h"

namespace {

// The table of one inventoried adapter: identifiers, installed version, offered
// versions in ascending order.
void print_adapter(int idx) {
  const nic_info& nic = g_ninfo[static_cast<size_t>(idx)];
  const std::string iface = nic.pinterfacename.value_or("");
  // Without offered images there is no catalogue name: the column stays empty.
  const std::string name = nic.fw_count > 0 ? nic.pxmlName[0].value_or("") : "";

  print_message(" PCI-ID              \t\tNIC\n");
  print_messagef("%04X-%04X-%04X-%04X \t%s \n\n", static_cast<unsigned>(nic.ven_id), static_cast<unsigned>(nic.dev_id),
                 static_cast<unsigned>(nic.sub_ven_id), static_cast<unsigned>(nic.sub_dev_id), name.c_str());

  std::vector<std::string> ver_rows;
  sort_fw(idx, &ver_rows);

  print_message("     (Installed)           (Available)\n");
  print_message("     Image      Version      Image        Version     \t\tInterface\n");
  print_message("------------------------------------------------------------------------\n");
  if (ver_rows.empty()) {
    print_messagef("      ROM       %u.%u.%u    ROM\t\tNothing\t\t\t%s\n", nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel,
                   iface.c_str());
  } else {
    print_messagef("      ROM       %u.%u.%u    ROM\t\t%10s\t\t%s\n", nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel,
                   ver_rows[0].c_str(), iface.c_str());
    for (size_t r = 1; r < ver_rows.size(); ++r)
      print_messagef("                               \t\t%10s\t\t%s\n", ver_rows[r].c_str(), iface.c_str());
  }
  print_message("\n");
}

}  // namespace

int32_t show_current() {
  open_event_log(__LINE__);
  build_NIC_list();  // whatever it built is listed
  const int n = std::min(g_nNics, static_cast<int32_t>(g_ninfo.size()));
  for (int i = 0; i < n; ++i)
    if (g_ninfo[static_cast<size_t>(i)].flags & kNicInventoried) print_adapter(i);
  return 0;
}
