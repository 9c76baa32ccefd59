#include "inventory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "catalogue.h"
#include "error.h"
#include "flash_query.h"
#include "pci_enum.h"
#include "process.h"
#include "run_context.h"

namespace {

constexpr char kNotesTemplate[] = "/tmp/dataXXXXXX";
constexpr int kVendorId = 0x15B3;

// The query notes file, or stderr when it could not be opened.
class QueryNotes {
 public:
  QueryNotes() : temp_(kNotesTemplate) {
    if (temp_.ok()) {
      temp_.keep();
      name_ = temp_.path();
      file_.reset(fopen(name_.c_str(), "w"));
    } else {
      name_ = kNotesTemplate;
    }
  }
  const std::string& name() const { return name_; }
  bool ok() const { return file_ != nullptr; }
  void note(const std::string& text) {
    FILE* f = file_ ? file_.get() : stderr;
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
  }

 private:
  TempFile temp_;
  std::string name_;
  File file_;
};

bool is_vendor_function(const std::string& name, int vendor_id) {
  return vendor_id == kVendorId || strcasestr(name.c_str(), "Veltrix") != nullptr ||
         strcasestr(name.c_str(), "15B3") != nullptr;
}

// One flash-tool query. A failed query, or a value longer than `max_len`, is noted and
// gives no value.
text query_value(int32_t boot, const std::string& addr, const char* pattern, size_t max_len, QueryNotes* notes,
                 int line) {
  std::string value;
  const int32_t rc = get_firmware_info(boot, addr, &value, pattern);
  if (rc != 0) {
    notes->note(error_block(kToolError, strformat("get_firmware_info filed RC = %d", rc), kMainUnit, line));
    return std::nullopt;
  }
  if (value.size() > max_len) {
    notes->note(error_block(kToolError,
                            strformat("%s of %s interface has %zu characters, more than %zu; not used", pattern,
                                      addr.c_str(), value.size(), max_len),
                            kMainUnit, line));
    return std::nullopt;
  }
  return value;
}

// An earlier vendor function, for the second-function test.
struct SeenFunction {
  text psid;
  text mac;
};

// Prints the skipping message for every earlier function with the same PSID and base
// MAC; true when there was one. Functions without a PSID or a base MAC never match.
bool second_function(const std::string& addr, const SeenFunction& now, const std::vector<SeenFunction>& earlier) {
  if (!now.psid || !now.mac || now.mac->empty()) return false;
  bool matched = false;
  for (const SeenFunction& e : earlier) {
    if (e.psid && e.mac && *e.psid == *now.psid && *e.mac == *now.mac) {
      print_messagef("Skipping interface %s as it is the second device of Veltrix adapter with PSID %s.\n",
                     addr.c_str(), now.psid->c_str());
      matched = true;
    }
  }
  return matched;
}

// Steps 9 to 17 for a vendor function with version and PSID: sysfs identifiers,
// catalogue lookup, record filled.
int32_t inventory_function(RunContext& ctx, nic_info& nic, const std::string& addr, const std::string& version,
                           const std::string& psid) {
  print_messagef("\nVeltrix card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n", addr.c_str(),
                 version.c_str(), addr.c_str(), psid.c_str());
  unsigned dom = 0, bus = 0, dev = 0, fn = 0;
  sscanf(addr.c_str(), "%04x:%02x:%02x.%x", &dom, &bus, &dev, &fn);
  print_messagef("%04x:%02x:%02x.%x\n", dom, bus, dev, fn);

  nic.pinterfacename = addr;
  nic.pbus_info = addr;
  nic.pfirmware_ver = version;

  int32_t ven = 0, devid = 0, sven = 0, sdev = 0;
  const int32_t rc = get_pci_info(addr, &ven, &devid, &sven, &sdev);
  if (rc != 0) {
    write_error(error_block(kToolError, strformat("RC = %d", rc), kMainUnit, __LINE__));
    return kRunFatal;
  }
  print_messagef("DEVICE INFO---------->%x %x %x %x\n", static_cast<unsigned>(ven), static_cast<unsigned>(devid),
                 static_cast<unsigned>(sven), static_cast<unsigned>(sdev));
  nic.ven_id = ven;
  nic.dev_id = devid;
  nic.sub_ven_id = sven;
  nic.sub_dev_id = sdev;

  const std::string pciIdString =
      strformat("%04X-%04X-%04X-%04X-%s", static_cast<unsigned>(ven), static_cast<unsigned>(devid),
                static_cast<unsigned>(sven), static_cast<unsigned>(sdev), psid.c_str());
  print_messagef("pciIdString-------------->%s\n\n", pciIdString.c_str());

  std::vector<XMLFW_INFO> entries;
  const int found = read_NIC_FW_xml_file(ctx, pciIdString, sven, sdev, &entries);
  if (found == kRunFatal) return kRunFatal;
  nic.offers = offers_of(entries);
  if (found != 1) ctx.log.add(kTagError, strformat("For %s no matching firmware file in XML\n", addr.c_str()));
  nic.installed = Version::parse(version);
  nic.flags |= kNicInventoried;
  return 0;
}

// What the build carries from one vendor function to the next.
struct BuildState {
  QueryNotes notes;
  std::vector<SeenFunction> seen;   // vendor functions met so far, skipped and failed ones included
  int psid_fw_count = 0;            // vendor functions without version or PSID
};

// One vendor function: the three queries, the second-function test, the notes on
// failures, then the record when both version and PSID were read.
int32_t build_vendor_function(RunContext& ctx, nic_info& nic, const std::string& addr, Inventory* inv,
                              BuildState* st) {
  ++inv->vendor_ports;
  const text version = query_value(ctx.boot, addr, "FW Version", kMaxQueryValue, &st->notes, __LINE__);
  const text psid = query_value(ctx.boot, addr, "PSID", kMaxPsid, &st->notes, __LINE__);
  nic.psid = psid;
  const text mac = query_value(ctx.boot, addr, "Base MAC", kMaxQueryValue, &st->notes, __LINE__);
  if (mac) nic.pcurrent_mac = mac;
  SeenFunction now{psid, mac};
  const bool second = second_function(addr, now, st->seen);
  st->seen.push_back(std::move(now));
  if (second) {
    --inv->vendor_ports;
    return 0;
  }
  if (!version || !psid) {
    st->notes.note(strformat("\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n", addr.c_str()));
    ++st->psid_fw_count;
    return 0;
  }
  return inventory_function(ctx, nic, addr, *version, *psid);
}

}  // namespace

int32_t build_NIC_list(RunContext& ctx, Inventory* inv) {
  std::vector<std::string> addrs;
  std::vector<int> vendor_ids;
  int listed = 0;
  *inv = Inventory{};
  const int rc = get_interface_list(&addrs, &inv->vendor_names, &vendor_ids, class_code, &listed);
  if (rc != 0) write_error(error_block(kToolError, strformat("get_interface_list filed RC = %d", rc), kMainUnit, __LINE__));

  print_message("List of Network Adapters detected on the Server.................\n");
  for (size_t i = 0; i < addrs.size(); ++i)
    print_messagef("[%zu] %s %s\n", i, addrs[i].c_str(), inv->vendor_names[i].c_str());

  inv->adapters.assign(addrs.size(), nic_info{});
  inv->addresses = addrs;

  BuildState st;
  if (!st.notes.ok()) {
    fflush(stdout);
    printf("Not able to open this %s file\n", st.notes.name().c_str());
  }
  print_messagef("\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n",
                 st.notes.name().c_str());

  for (size_t i = 0; i < addrs.size(); ++i) {
    if (!is_vendor_function(inv->vendor_names[i], vendor_ids[i])) {
      print_messagef("Interface %s is not Veltrix one.\n", addrs[i].c_str());
      continue;
    }
    if (build_vendor_function(ctx, inv->adapters[i], addrs[i], inv, &st) == kRunFatal) return kRunFatal;
  }

  if (inv->vendor_ports == 0) return 1;
  if (inv->vendor_ports == st.psid_fw_count) return 2;
  return 0;
}
