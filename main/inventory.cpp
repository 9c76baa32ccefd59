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
#include "output.h"
#include "pci_enum.h"
#include "process.h"
#include "query_pool.h"
#include "run_context.h"
#include "signals.h"
#include "text.h"

namespace {
constexpr char kNotesTemplate[] = "/tmp/dataXXXXXX";
}  // namespace

// The query notes file, or stderr when it could not be opened. Removed at the end of
// the run when nothing was noted in it.
class QueryNotes {
 public:
  QueryNotes() : temp_(kNotesTemplate) {
    if (temp_.ok()) {
      temp_.keep();
      name_ = temp_.path();
      file_.reset(fopen(name_.c_str(), "we"));
    } else {
      name_ = kNotesTemplate;
    }
  }
  ~QueryNotes() {
    if (file_ && !noted_) {
      file_.reset();
      temp_.remove_now();
    }
  }
  QueryNotes(const QueryNotes&) = delete;
  QueryNotes& operator=(const QueryNotes&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return file_ != nullptr; }
  void note(const std::string& text) {
    noted_ = true;
    FILE* f = file_ ? file_.get() : stderr;
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
  }

 private:
  TempFile temp_;
  std::string name_;
  File file_;
  bool noted_ = false;
};

namespace {

constexpr int kVendorId = 0x15B3;

// What one query is asked for, in the order the values are taken and noted.
const std::vector<std::string> kQueryPatterns = {"FW Version", "PSID", "Base MAC"};
enum QueryField { kVersion, kPsid, kMac };
constexpr size_t kQueryMax[3] = {kMaxQueryValue, kMaxPsid, kMaxQueryValue};

bool is_vendor_function(const std::string& name, int vendor_id) {
  return vendor_id == kVendorId || strcasestr(name.c_str(), "Veltrix") != nullptr ||
         strcasestr(name.c_str(), "15B3") != nullptr;
}

// Whether a value of one query counts: cut whole, and not longer than allowed.
bool value_fits(const QueryValue& v, size_t max_len) { return v.found && v.length == v.value.size() && v.length <= max_len; }

// The values of one vendor function's query, as the inventory takes them.
struct Values {
  text version, psid, mac;
};

Values values_of(const QueryOutcome& q) {
  Values v;
  if (!q.started || q.timed_out) return v;
  text* const to[3] = {&v.version, &v.psid, &v.mac};
  for (int k = 0; k < 3; ++k)
    if (value_fits(q.values[k], kQueryMax[k])) *to[k] = q.values[k].value;
  return v;
}

// Notes what a query left out, in the order the values are taken: per value a failed
// query, or a value longer than allowed. A timed-out query is noted first.
void note_query(const QueryOutcome& q, const std::string& addr, QueryNotes* notes) {
  if (q.timed_out)
    notes->note(error_block(kToolError,
                            strformat("the flash tool query of %s did not end within %d seconds; it was stopped",
                                      addr.c_str(), kToolTimeLimitSeconds),
                            kMainUnit, __LINE__));
  for (int k = 0; k < 3; ++k) {
    const QueryValue& v = q.values[k];
    if (!q.started) fputs(kQueryStartFailed, stderr);
    const bool failed = !q.started || q.timed_out || !v.found;
    if (!failed && v.length > kQueryMax[k]) {
      notes->note(error_block(kToolError,
                              strformat("%s of %s interface has %zu characters, more than %zu; not used",
                                        kQueryPatterns[k].c_str(), addr.c_str(), v.length, kQueryMax[k]),
                              kMainUnit, __LINE__));
    } else if (failed || v.length != v.value.size()) {  // nothing, or not all of it, was read
      notes->note(error_block(kToolError, "get_firmware_info filed RC = 1", kMainUnit, __LINE__));
    }
  }
}

// Why a vendor function's query gave no version or no PSID, on one line: the tool's
// own last line when it failed, else what its answer lacked.
std::string query_failure_reason(const QueryOutcome& q, const Values& v) {
  std::string why;
  if (!q.started) {
    why = "the flash tool could not be started";
  } else if (q.timed_out) {
    why = strformat("the flash tool did not answer within %d seconds", kToolTimeLimitSeconds);
  } else if ((!q.exited || q.exit_status != 0) && !q.last_line.empty()) {
    why = q.last_line;
  } else if (!q.exited) {
    why = "the flash tool was killed";
  } else if (q.exit_status != 0) {
    why = strformat("the flash tool ended with status %d and said nothing", q.exit_status);
  } else {
    std::string lacks;
    if (!v.version) lacks = "FW Version";
    if (!v.psid) lacks += std::string(lacks.empty() ? "" : " and no ") + "PSID";
    why = "the flash tool's answer has no usable " + lacks;
  }
  return "query failed: " + why;
}

// An earlier vendor function, for the second-function test.
struct SeenFunction {
  text psid;
  text mac;
  std::string address;
};

// The earlier functions with the same PSID and base MAC: one skipping message is due
// for each; *first is the address of the first of them. Functions without a PSID or a
// base MAC never match.
int second_function_matches(const SeenFunction& now, const std::vector<SeenFunction>& earlier, std::string* first) {
  if (!now.psid || !now.mac || now.mac->empty()) return 0;
  int matched = 0;
  for (const SeenFunction& e : earlier)
    if (e.psid && e.mac && *e.psid == *now.psid && *e.mac == *now.mac && matched++ == 0) *first = e.address;
  return matched;
}

// One vendor function after its query: its values, how often it is a second function
// (and of which), and (for one to inventory) its sysfs identifiers.
struct Planned {
  size_t index = 0;  // in the listing
  Values values;
  int second = 0;
  std::string second_of;
  PciIds ids;
};

CatalogueKey key_of(const PciIds& ids, const std::string& psid) {
  return catalogue_key(ids.ven, ids.dev, ids.sub_ven, ids.sub_dev, psid);
}

bool to_inventory(const Planned& p) { return p.second == 0 && p.values.version && p.values.psid; }

// What the record of a vendor function that is not inventoried keeps: its address, the
// version its query gave, and its sysfs ids where they can be read (nothing said when
// they cannot).
void keep_uninventoried(AdapterRecord& nic, const std::string& addr, const Values& v) {
  nic.tool_address = addr;
  if (v.version) {
    nic.reported_version = v.version;
    nic.installed = Version::parse(*v.version);
  }
  const PciIds ids = read_pci_ids(kSysfsDevices, addr);
  if (!ids.ok) return;
  nic.vendor_id = ids.ven;
  nic.device_id = ids.dev;
  nic.subsystem_vendor_id = ids.sub_ven;
  nic.subsystem_device_id = ids.sub_dev;
}

// Steps 9 to 17 for a vendor function with version and PSID: sysfs identifiers,
// catalogue lookup, record filled. False when the run cannot go on (the catalogue
// cannot be opened).
bool inventory_function(RunContext& ctx, Catalogue& catalogue, AdapterRecord& nic, const std::string& addr,
                        const Planned& p) {
  const std::string& version = *p.values.version;
  const std::string& psid = *p.values.psid;
  print_messagef("\nVeltrix card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n", addr.c_str(),
                 escape_controls(version).c_str(), addr.c_str(), escape_controls(psid).c_str());
  unsigned dom = 0, bus = 0, dev = 0, fn = 0;
  sscanf(addr.c_str(), "%04x:%02x:%02x.%x", &dom, &bus, &dev, &fn);
  print_messagef("%04x:%02x:%02x.%x\n", dom, bus, dev, fn);

  nic.address = addr;
  nic.tool_address = addr;
  nic.reported_version = version;

  if (!p.ids.ok) {
    if (!p.ids.failed.empty()) write_error(pci_ids_error(p.ids));
    write_error(error_block(kToolError, strformat("RC = %d", 1), kMainUnit, __LINE__));
    return false;
  }
  const PciIds& ids = p.ids;
  print_messagef("DEVICE INFO---------->%x %x %x %x\n", static_cast<unsigned>(ids.ven), static_cast<unsigned>(ids.dev),
                 static_cast<unsigned>(ids.sub_ven), static_cast<unsigned>(ids.sub_dev));
  nic.vendor_id = ids.ven;
  nic.device_id = ids.dev;
  nic.subsystem_vendor_id = ids.sub_ven;
  nic.subsystem_device_id = ids.sub_dev;

  const std::string key_text = key_of(ids, psid).key_text;
  print_messagef("pciIdString-------------->%s\n\n", escape_controls(key_text).c_str());

  std::vector<CatalogueEntry> entries;
  const CatalogueLookup found =
      find_catalogue_entries(catalogue, ctx.log, ctx.results, key_text, ids.sub_ven, ids.sub_dev, &entries);
  if (found == CatalogueLookup::kUnreadable) return false;
  nic.offers = offers_of(entries);
  if (found == CatalogueLookup::kNone)
    ctx.log.add(kTagError, strformat("For %s no matching firmware file in XML\n", addr.c_str()));
  nic.installed = Version::parse(version);
  nic.flags |= kNicInventoried;
  return true;
}

// The vendor functions in listing order, their queries run side by side; then, for the
// functions to inventory (up to the first whose sysfs identifiers cannot be read), the
// identifiers, and the catalogue read once for all of them.
std::vector<Planned> query_vendor_functions(RunContext& ctx, Catalogue& catalogue, const std::vector<std::string>& addrs,
                                            const std::vector<size_t>& vendor, std::vector<QueryOutcome>* outcomes) {
  std::vector<QueryJob> jobs;
  for (size_t i : vendor) jobs.push_back(QueryJob{query_command(ctx.boot, addrs[i]), pci_device_of(addrs[i])});
  *outcomes = run_queries(jobs, kQueryPatterns);
  if (interrupt_signal() != 0) return {};  // the run ends: see build_inventory

  std::vector<Planned> plan;
  std::vector<SeenFunction> seen;  // vendor functions met so far, skipped and failed ones included
  std::vector<CatalogueKey> keys;
  bool sysfs_failed = false;
  for (size_t k = 0; k < vendor.size(); ++k) {
    Planned p;
    p.index = vendor[k];
    p.values = values_of((*outcomes)[k]);
    SeenFunction now{p.values.psid, p.values.mac, addrs[p.index]};
    p.second = second_function_matches(now, seen, &p.second_of);
    seen.push_back(std::move(now));
    if (to_inventory(p) && !sysfs_failed) {
      p.ids = read_pci_ids(kSysfsDevices, addrs[p.index]);
      if (p.ids.ok) keys.push_back(key_of(p.ids, *p.values.psid));
      sysfs_failed = !p.ids.ok;
    }
    plan.push_back(std::move(p));
  }
  catalogue.prepare(keys, kMaxImages);
  return plan;
}

}  // namespace

std::string inventory_failure(InventoryResult built) {
  if (built == InventoryResult::kNoAdapter) return "no Veltrix adapter was found on this server";
  return "the firmware version and PSID of no Veltrix adapter could be read";
}

int32_t inventory_status(InventoryResult built) { return built == InventoryResult::kNoAdapter ? 1 : 2; }

InventoryResult build_inventory(RunContext& ctx, Inventory* inv) {
  std::vector<std::string> addrs;
  std::vector<int> vendor_ids;
  int listed = 0;
  *inv = Inventory{};
  std::vector<SiblingFunction> siblings;
  const int rc = get_interface_list(&addrs, &inv->vendor_names, &vendor_ids, class_code, &listed, &siblings);
  if (rc != 0) write_error(error_block(kToolError, strformat("get_interface_list filed RC = %d", rc), kMainUnit, __LINE__));

  print_message("List of Network Adapters detected on the Server.................\n");
  for (size_t i = 0; i < addrs.size(); ++i)
    print_messagef("[%zu] %s %s\n", i, addrs[i].c_str(), inv->vendor_names[i].c_str());

  inv->adapters.assign(addrs.size(), AdapterRecord{});
  inv->addresses = addrs;

  inv->notes = std::make_shared<QueryNotes>();
  QueryNotes& notes = *inv->notes;
  if (!notes.ok()) {
    fflush(stdout);
    printf("Not able to open this %s file\n", notes.name().c_str());
  }
  print_messagef("\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n",
                 notes.name().c_str());

  for (const SiblingFunction& f : siblings) {
    UnlistedFunction u;
    u.vendor = is_vendor_function(f.vendor_name, f.vendor_id);
    u.vendor_name = f.vendor_name;
    if (u.vendor) keep_uninventoried(u.record, f.address, Values{});
    u.record.tool_address = f.address;
    u.record.second_function_of = f.listed;
    inv->unlisted.push_back(std::move(u));
  }

  std::vector<size_t> vendor;
  for (size_t i = 0; i < addrs.size(); ++i)
    if (is_vendor_function(inv->vendor_names[i], vendor_ids[i])) vendor.push_back(i);
  std::vector<QueryOutcome> outcomes;
  Catalogue catalogue(kCatalogueFile);  // read once for every adapter of the inventory
  const std::vector<Planned> plan = query_vendor_functions(ctx, catalogue, addrs, vendor, &outcomes);
  if (interrupt_signal() != 0) return InventoryResult::kFatal;

  // Everything is told in listing order, as if each function had been queried in turn.
  int psid_fw_count = 0;  // vendor functions without version or PSID
  size_t next = 0;
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (next == plan.size() || plan[next].index != i) {
      print_messagef("Interface %s is not Veltrix one.\n", addrs[i].c_str());
      continue;
    }
    const Planned& p = plan[next];
    note_query(outcomes[next++], addrs[i], &notes);
    ++inv->vendor_ports;
    AdapterRecord& nic = inv->adapters[i];
    nic.psid = p.values.psid;
    if (p.values.mac) nic.base_mac = p.values.mac;
    for (int m = 0; m < p.second; ++m)
      print_messagef("Skipping interface %s as it is the second device of Veltrix adapter with PSID %s.\n",
                     addrs[i].c_str(), escape_controls(*p.values.psid).c_str());
    if (p.second > 0) {
      --inv->vendor_ports;
      keep_uninventoried(nic, addrs[i], p.values);
      nic.second_function_of = p.second_of;
      continue;
    }
    if (!p.values.version || !p.values.psid) {
      notes.note(strformat("\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n", addrs[i].c_str()));
      ++psid_fw_count;
      keep_uninventoried(nic, addrs[i], p.values);
      nic.query_failure = query_failure_reason(outcomes[next - 1], p.values);
      continue;
    }
    if (!inventory_function(ctx, catalogue, nic, addrs[i], p)) return InventoryResult::kFatal;
  }

  if (inv->vendor_ports == 0) return InventoryResult::kNoAdapter;
  if (inv->vendor_ports == psid_fw_count) return InventoryResult::kNoVersionOrPsid;
  return InventoryResult::kAdapters;
}
