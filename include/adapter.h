// The adapter record that every mode works on, and its offered images.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A text field that may be absent; absent and empty are told apart where it matters.
using text = std::optional<std::string>;

// Offered images kept per adapter. Every listing (update dialogue, -c table, report)
// shows all of them; catalogue entries beyond this bound are not offered (logged).
constexpr int kMaxImages = 50;

// A firmware version major.minor.release, ordered field by field as unsigned numbers.
struct Version {
  uint32_t major = 0, minor = 0, release = 0;
  auto operator<=>(const Version&) const = default;
  // "%u.%u.%u"
  std::string str() const;
  // As parse_versions reads it: never fails.
  static Version parse(const std::string& text);
};

// One offered image: a catalogue entry that fits the adapter.
struct Offer {
  Version version;
  text name;   // catalogue name (the adapter's model)
  text image;  // image file name under ./nic_fw/
};

// One adapter record: one listed PCI function (inventory) or one report device.
struct AdapterRecord {
  text address;           // PCI address text (inventory) or report device_id
  text reported_version;  // installed version as the flash tool reports it
  text tool_address;      // PCI address text "%04x:%02x:%02x.%d", the -d argument
  int32_t vendor_id = 0;
  int32_t device_id = 0;
  int32_t subsystem_vendor_id = 0;
  int32_t subsystem_device_id = 0;
  text report_bus;       // report mode only
  text report_device;    // report mode only
  text report_function;  // report mode only
  text report_model;     // report mode only: the report's model name
  text base_mac;         // base MAC (query text; twelve-digit form once flashed)
  Version installed;
  std::vector<Offer> offers;  // in catalogue order, at most kMaxImages
  text slot;                  // slot number text from a report
  int32_t flags = 0;          // kNicInventoried | kNicSelected
  text psid;
  // Inventory records of vendor functions that are not inventoried (their PCI address
  // is in tool_address, their sysfs ids filled where readable, the values their query gave
  // kept): why their query failed ("query failed: ..."), or the address of the earlier
  // function of the same adapter (same PSID and base MAC) that they are a second one of.
  text query_failure;
  text second_function_of;
};

constexpr int32_t kNicInventoried = 0x1;  // vendor adapter with version and PSID
constexpr int32_t kNicSelected = 0x2;     // selected for flashing
