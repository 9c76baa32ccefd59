// The -u mode: rebuilds the adapter table from a discovery report and flashes the
// devices whose action asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libxml/xmlreader.h>

#include "adapter.h"
#include "catalogue.h"
#include "decision.h"
#include "pci_enum.h"

struct RunContext;
class EventLog;

// Mode driver. Returns 0 when fewer devices failed than the report holds and no flash
// failed; 2 on every error: the report cannot be opened or parsed (nothing flashed),
// an image lookup failed, a flash failed, or every device failed; 1 when the event log,
// the flashing lock or the catalogue cannot be had; 128 + signal when an interrupt
// arrived during a flash.
int32_t read_discovery_report(RunContext& ctx);

// What this server says about each device of a report: the sysfs vendor at each valid
// PCI address, and which devices are later listings of an address (later_listings).
std::vector<AdapterFacts> report_facts(const std::vector<AdapterRecord>& records);

// Reads `catalogue` once for the keys of all the devices (`firmware_id`: their PSIDs).
void prepare_catalogue(Catalogue& catalogue, const std::vector<AdapterRecord>& records,
                       const std::vector<std::string>& firmware_id);

// The flash decision for report device `rec` whose PSID is `psid`, with what it asks for
// fetched into `facts`: the catalogue's offers from `catalogue` (a "[WARNING]  " line
// when more fit than are offered), the image-lookup program's answer. Nothing when the
// catalogue cannot be opened (logged, the run's failure noted).
std::optional<FlashDecision> decide_report_device(RunContext& ctx, Catalogue& catalogue, const AdapterRecord& rec,
                                                  const std::string& psid, AdapterFacts& facts);

// Reports with more devices than one inventory can hold are refused as unparsable.
constexpr int kMaxReportDevices = kMaxFunctions;

// What the filling pass builds, besides the records.
struct ReportFill {
  std::vector<AdapterRecord>* records = nullptr;  // one per `device`, in document order
  std::vector<std::string> firmware_id;      // PSID of each device
  size_t Idx = 0;                            // device cursor
  std::string image_type;                    // value of the last `type` element
  EventLog* log = nullptr;                   // where a wrong image type is logged
};

// Counting pass: adds one to *device_count at the start of a `device` element.
void count_device_elements(xmlTextReader* reader, int* device_count);

// Filling pass: takes what the node holds into record fill->Idx (ignored once the
// cursor is past the last record) and advances the cursor after each `device`.
void read_report_node(xmlTextReader* reader, ReportFill* fill);

// Stores an installed version read under `image_type` (ignored when it contains "n/a");
// sets kNicInventoried for a ROM type, logs "read_installed_version: Error Wrong image
// type\n" into `log` (when given) otherwise.
void read_installed_version(EventLog* log, AdapterRecord* record, const std::string& image_type,
                            const std::string& version_text);

// The value of up to four leading hexadecimal digits; characters '*' to '?' count as
// digits with the value of their low four bits. No digit gives 0.
int32_t parse_hex_id(const char* hex_text);

// True when an action value asks for a flash ("upgrade", "rewrite" or "downgrade"
// anywhere in it, with case).
bool action_marks_flash(const std::string& action);

// How load_discovery_report ended.
enum class ReportLoad { kLoaded, kOpenFailed, kParseFailed };

// Both reading passes over the report at `path`: `records` gets one record per device
// and `firmware_id` their PSIDs. A report with a document type declaration, or more
// than kMaxReportDevices devices, counts as unparsable.
ReportLoad load_discovery_report(const std::string& path, EventLog* log, std::vector<AdapterRecord>* records,
                                 std::vector<std::string>* firmware_id);
