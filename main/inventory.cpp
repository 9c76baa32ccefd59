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
#include "flash_query.h"
#include "globals.h"
#include "output.h"
#include "pci_enum.h"
#include "process.h"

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
text query_value(const std::string& addr, const char* pattern, size_t max_len, QueryNotes* notes, int line) {
  std::string value;
  const int32_t rc = get_firmware_info(addr, &value, pattern);
  if (rc != 0) {
    notes->note(strformat("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s,%d\n\n", rc, kMainUnit, line));
    return std::nullopt;
  }
  if (value.size() > max_len) {
    notes->note(strformat("\n\nFWUPG_ERROR: %s of %s interface has %zu characters, more than %zu; not used\n%s,%d\n\n",
                          pattern, addr.c_str(), value.size(), max_len, kMainUnit, line));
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

// Copies the catalogue entries into the record's offered images.
void store_offered(nic_info* nic, const std::vector<XMLFW_INFO>& entries) {
  nic->fw_count = std::clamp(nic->fw_count, 0, std::min(kMaxImages, static_cast<int>(entries.size())));
  for (int j = 0; j < nic->fw_count; ++j) {
    const XMLFW_INFO& e = entries[static_cast<size_t>(j)];
    nic->pxmlName[j] = e.pxmlName;
    nic->pxmlFwImage[j] = e.pxmlFwImage;
    parseversions(e.pxmlRom.value_or(""), &nic->uFwROMmaj[j], &nic->uFwROMmin[j], &nic->uFwROMrel[j]);
  }
}

// Steps 9 to 17 for a vendor function with version and PSID: sysfs identifiers,
// catalogue lookup, record filled.
void inventory_function(int i, const std::string& addr, const std::string& version, const std::string& psid,
                        std::vector<XMLFW_INFO>* entries) {
  nic_info& nic = g_ninfo[static_cast<size_t>(i)];
  print_messagef("\nVeltrix card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n", addr.c_str(),
                 version.c_str(), addr.c_str(), psid.c_str());
  unsigned dom = 0, bus = 0, dev = 0, fn = 0;
  sscanf(addr.c_str(), "%04x:%02x:%02x.%x", &dom, &bus, &dev, &fn);
  print_messagef("%04x:%02x:%02x.%x\n", dom, bus, dev, fn);

  nic.pinterfacename = addr;
  nic.pbus_info = addr;
  nic.pfirmware_ver = version;
  nic.pdrivername.reset();

  int32_t ven = 0, devid = 0, sven = 0, sdev = 0;
  const int32_t rc = get_pci_info(addr, &ven, &devid, &sven, &sdev);
  if (rc != 0) {
    fflush(stdout);
    fprintf(stderr, "\n\nFWUPG_ERROR: RC = %d\n%s,%d\n\n", rc, kMainUnit, __LINE__);
    exit(1);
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
  sub_dev_id_new = strformat("%04X", static_cast<unsigned>(sdev));
  sub_ven_id_new = strformat("%04X", static_cast<unsigned>(sven));

  entries->clear();
  nic.fw_count = 0;
  if (read_NIC_FW_xml_file(pciIdString, entries) == 1) {
    store_offered(&nic, *entries);
  } else {
    nic.fw_count = 0;
    log_event(kTagError, strformat("For %s no matching firmware file in XML\n", addr.c_str()));
  }
  parseversions(version, &nic.uCurROMmaj, &nic.uCurROMmin, &nic.uCurROMrel);
  nic.flags |= kNicInventoried;
}

// What the build carries from one vendor function to the next.
struct BuildState {
  QueryNotes notes;
  std::vector<SeenFunction> seen;   // vendor functions met so far, skipped and failed ones included
  std::vector<XMLFW_INFO> entries;  // catalogue entries of the adapter being built
  int psid_fw_count = 0;            // vendor functions without version or PSID
};

// One vendor function: the three queries, the second-function test, the notes on
// failures, then the record when both version and PSID were read.
void build_vendor_function(int i, const std::string& addr, BuildState* st) {
  nic_info& nic = g_ninfo[static_cast<size_t>(i)];
  ++g_nVeltrixPorts;
  const text version = query_value(addr, "FW Version", kMaxQueryValue, &st->notes, __LINE__);
  const text psid = query_value(addr, "PSID", kMaxPsid, &st->notes, __LINE__);
  nic.psid = psid;
  const text mac = query_value(addr, "Base MAC", kMaxQueryValue, &st->notes, __LINE__);
  if (mac) nic.pcurrent_mac = mac;
  SeenFunction now{psid, mac};
  const bool second = second_function(addr, now, st->seen);
  st->seen.push_back(std::move(now));
  if (second) {
    --g_nVeltrixPorts;
    return;
  }
  if (!version || !psid) {
    st->notes.note(strformat("\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n", addr.c_str()));
    ++st->psid_fw_count;
    return;
  }
  inventory_function(i, addr, *version, *psid, &st->entries);
}

}  // namespace

int32_t build_NIC_list() {
  std::vector<std::string> addrs, names;
  std::vector<int> vendor_ids;
  g_nNics = 0;
  g_nVeltrixPorts = 0;
  const int rc = get_interface_list(&addrs, &names, &vendor_ids, class_code, &g_nNics);
  if (rc != 0) {
    fflush(stdout);
    fprintf(stderr, "\n\nFWUPG_ERROR: get_interface_list filed RC = %d\n%s,%d\n\n", rc, kMainUnit, __LINE__);
  }
  g_nNics = std::min({g_nNics, static_cast<int32_t>(addrs.size()), static_cast<int32_t>(names.size()),
                      static_cast<int32_t>(vendor_ids.size())});
  fw_number.assign(static_cast<size_t>(g_nNics), 0);

  print_message("List of Network Adapters detected on the Server.................\n");
  for (size_t i = 0; i < static_cast<size_t>(g_nNics); ++i)
    print_messagef("[%zu] %s %s\n", i, addrs[i].c_str(), names[i].c_str());

  g_ninfo.assign(static_cast<size_t>(g_nNics), nic_info{});

  BuildState st;
  if (!st.notes.ok()) {
    fflush(stdout);
    printf("Not able to open this %s file\n", st.notes.name().c_str());
  }
  print_messagef("\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n",
                 st.notes.name().c_str());

  CatalogueSession catalogue;  // one reading of the catalogue serves every adapter
  for (nic_count = 0; nic_count < g_nNics; ++nic_count) {
    const size_t i = static_cast<size_t>(nic_count);
    g_ninfo[i].fw_count = 0;
    if (is_vendor_function(names[i], vendor_ids[i]))
      build_vendor_function(nic_count, addrs[i], &st);
    else
      print_messagef("Interface %s is not Veltrix one.\n", addrs[i].c_str());
  }

  int32_t result = 0;
  if (g_nVeltrixPorts == st.psid_fw_count) result = 2;
  if (g_nVeltrixPorts == 0) result = 1;
  return result;
}
