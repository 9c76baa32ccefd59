/*
 * Walks libpci's device list and keeps the functions whose class is one of four given codes,
 * sorted by address text. Of each device only its first candidate is considered, re-fetched
 * through a filter parsed back from its text; its later functions are skipped or, when asked,
 * reported as siblings. pci_filter_parse_pciid turns that text into the filter's four numbers. One
 * libpci access handle lives for a single get_interface_list call.
 */
#include "pci_enum.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>
#include <strings.h>

extern "C" {
#include <pci/pci.h>
}

#include "error.h"
#include "text.h"

const int class_code[4] = {0x0C06, 0x0200, 0x0280, 0x0207};

namespace {

// These give the identifiers and the class, which class_listed, address_text and vendor_name_of
// read.
constexpr int kFillFlags = PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_CLASS;  // 0x25
// "0000:03:00.0" and "0000:03:00.1" agree in their first ten characters, so they count as one
// device.
constexpr size_t kDeviceTextLength = 10;  // "dddd:bb:ss" names the PCI device

struct PciAccessCleanup {
  void operator()(pci_access* a) const { pci_cleanup(a); }
};
using PciAccess = std::unique_ptr<pci_access, PciAccessCleanup>;

struct PciDevFree {
  void operator()(pci_dev* d) const { pci_free_dev(d); }
};
using PciDev = std::unique_ptr<pci_dev, PciDevFree>;

std::string address_text(const pci_dev* d) {
  return strformat("%04x:%02x:%02x.%d", d->domain, d->bus, d->dev, d->func);
}

// Reads exactly four entries, so `codes` must hold at least four.
bool class_listed(const pci_dev* d, const int* codes) {
  for (int k = 0; k < 4; ++k)
    if (d->device_class == codes[k]) return true;
  return false;
}

// With an empty `b`, as before the first candidate is accepted, only an empty `a` matches.
bool same_device(const std::string& a, const std::string& b) {
  return strncasecmp(a.c_str(), b.c_str(), kDeviceTextLength) == 0;
}

bool any_value(std::string_view field) { return field.empty() || field == "*"; }

// Hexadecimal digits from the start of `field`, saturating well above every bound.
unsigned long hex_prefix(std::string_view field) {
  unsigned long v = 0;
  for (char c : field) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // The clamp keeps a long run of digits from overflowing; since it is above every bound passed
    // in, such a field fails its check. For example, "1ff" gives 0x1ff, which is over 0xFF.
    v = std::min(v * 16 + static_cast<unsigned long>(d), 0xFFFFFFul);
  }
  return v;
}

// Stores one field into *out unless it means "any"; false when it is over `max`.
bool parse_field(std::string_view field, unsigned long max, int* out) {
  if (any_value(field)) return true;
  unsigned long v = hex_prefix(field);
  if (v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

std::string pci_device_of(const std::string& address) {
  // Without a dot, rfind gives npos and the min turns it into the whole length.
  std::string device = address.substr(0, std::min(address.rfind('.'), address.size()));
  for (char& c : device) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return device;
}

int compare_pci_ids(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

const char* pci_filter_parse_pciid(pci_filter* f, const char* str) {
  const std::string_view s(str ? str : "");
  // For "0000:03:00.1" the first four characters "0000" give domain 0.
  if (!parse_field(s.substr(0, 4), 0xFF, &f->domain)) return "Invalid domain number";
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    // Up to two characters after the first colon, cut at a further colon: "0000:03:00.1" gives
    // "03", and "0:3:00.1" gives "3".
    std::string_view bus = s.substr(colon + 1, 2);
    bus = bus.substr(0, bus.find(':'));
    if (!parse_field(bus, 0xFF, &f->bus)) return "Invalid bus number";
  }
  const size_t dot = s.find('.');
  if (colon == std::string_view::npos || dot == std::string_view::npos)
    return "Invalid input. Either colon or dot missing!";
  const size_t last_colon = s.rfind(':');
  // For "0000:03:00.1" the last colon is at 7 and the dot at 10, so the slot field is "00"; a dot
  // before the last colon fails here.
  if (dot < last_colon || !parse_field(s.substr(last_colon + 1, dot - last_colon - 1), 0x1F, &f->slot))
    return "Invalid slot number";
  // Everything after the first dot: "1" gives 1, while "8" is over 7 and fails.
  if (!parse_field(s.substr(dot + 1), 7, &f->func)) return "Invalid function number";
  return nullptr;
}

namespace {

std::string vendor_name_of(pci_access* access, int vendor_id, int device_id) {
  // The lookup writes into this buffer; a null result becomes an empty name.
  char name[1024] = {0};
  const char* vname = pci_lookup_name(access, name, sizeof name, PCI_LOOKUP_VENDOR, vendor_id, device_id);
  return vname ? vname : "";
}

}  // namespace

int get_interface_list(std::vector<std::string>* addresses, std::vector<std::string>* vendor_name,
                       std::vector<int>* vendor_ids, const int* pmatch_pattern, int* address_count,
                       std::vector<SiblingFunction>* siblings) {
  addresses->clear();
  vendor_name->clear();
  vendor_ids->clear();
  if (siblings) siblings->clear();
  *address_count = 0;

  fflush(nullptr);  // libpci's error handler exits: nothing written so far may be lost
  PciAccess access(pci_alloc());
  pci_init(access.get());
  pci_filter filter;
  pci_filter_init(access.get(), &filter);
  pci_scan_bus(access.get());

  struct Candidate {
    std::string address;
    int vendor_id, device_id;
  };
  std::vector<Candidate> candidates;
  // pci_fill_info must run before device_class is read.
  for (pci_dev* d = access->devices; d; d = d->next) {
    pci_fill_info(d, kFillFlags);
    if (class_listed(d, pmatch_pattern)) candidates.push_back(Candidate{address_text(d), d->vendor_id, d->device_id});
  }
  // Lower-case hex from address_text and a case-ignoring order put the lowest function of each
  // device first among its siblings.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return compare_pci_ids(a.address, b.address) < 0; });

  // last_accepted is the first candidate of the current device, even when it is not listed (parse
  // or fetch failed); its later functions are skipped all the same.
  std::string last_accepted;
  bool last_listed = false;
  for (const Candidate& c : candidates) {
    const std::string& cand = c.address;
    // A sibling is recorded only when its device's first function was actually listed.
    if (same_device(cand, last_accepted)) {
      if (siblings && last_listed)
        siblings->push_back(
            SiblingFunction{cand, vendor_name_of(access.get(), c.vendor_id, c.device_id), c.vendor_id, last_accepted});
      continue;
    }
    last_accepted = cand;
    last_listed = false;
    // address_text always writes all four fields, so each filter field is overwritten here.
    if (pci_filter_parse_pciid(&filter, cand.c_str())) continue;
    // Checked before the fetch, so the first function over the limit is the one named; the loop
    // then stops, and later siblings are not recorded either.
    if (static_cast<int>(addresses->size()) == kMaxFunctions) {
      write_error(error_inline(kHostError,
                               strformat("more than %d network PCI functions; %s and those after it are not listed",
                                         kMaxFunctions, cand.c_str()),
                               kHostUnit, __LINE__));
      break;
    }
    // A fresh pci_dev owned by PciDev, freed at the end of this iteration.
    PciDev dev(pci_get_dev(access.get(), filter.domain, filter.bus, filter.slot, filter.func));
    if (!dev) continue;
    pci_fill_info(dev.get(), kFillFlags);
    addresses->push_back(address_text(dev.get()));
    vendor_name->push_back(vendor_name_of(access.get(), dev->vendor_id, dev->device_id));
    vendor_ids->push_back(dev->vendor_id);
    // The re-read address is formatted like the candidate, so equality means this device's first
    // function was listed.
    last_listed = addresses->back() == last_accepted;
  }
  // Every PciDev has been freed by now, so the access handle is cleaned up before the result is
  // reported.
  access.reset();

  *address_count = static_cast<int>(addresses->size());
  if (*address_count == 0) {
    fputs("NO Interface Found\n", stdout);
    return 1;
  }
  return 0;
}
