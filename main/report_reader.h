// The -u mode: rebuilds the adapter table from a discovery report and flashes the
// devices whose action asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libxml/xmlreader.h>

#include "adapter.h"
#include "pci_enum.h"

struct RunContext;
class EventLog;

// Mode driver. Returns 0 when fewer devices failed than the report holds and no flash
// failed; 2 on every error: the report cannot be opened or parsed (nothing flashed),
// an image lookup failed, a flash failed, or every device failed; 1 when the event log,
// the flashing lock or the catalogue cannot be had; 128 + signal when an interrupt
// arrived during a flash.
int32_t read_discovery_report(RunContext& ctx);

// What this server says about each device of a report that asks for a flash (action
// bit kNicSelected) and has a PCI address: the vendor at that address (present_vendor),
// and whether an earlier such device already names it (duplicate; case ignored).
void check_against_server(std::vector<nic_info>& records);

// The catalogue lookup of one report device whose PSID is `psid`.
enum class ReportOffer {
  kFound,              // *chosen holds the offer to flash
  kNone,               // nothing fits
  kImageLookupFailed,  // a "Pellam" image whose name the image-lookup program did not give
  kFatal,              // the catalogue cannot be opened (logged)
};
// *offers gets every fitting offer in catalogue order; *chosen the highest (first in
// catalogue order among equals), its image name asked of the image-lookup program when
// it contains "Pellam".
ReportOffer find_report_offer(RunContext& ctx, const nic_info& rec, const std::string& psid,
                              std::vector<Offer>* offers, Offer* chosen);

// Reports with more devices than one inventory can hold are refused as unparsable.
constexpr int kMaxReportDevices = kMaxFunctions;

// What the filling pass builds, besides the records.
struct ReportFill {
  std::vector<nic_info>* records = nullptr;  // one per `device`, in document order
  std::vector<std::string> firmware_id;      // PSID of each device
  size_t Idx = 0;                            // device cursor
  std::string image_type;                    // value of the last `type` element
  EventLog* log = nullptr;                   // where a wrong image type is logged
};

// Counting pass: adds one to *deviceCnt at the start of a `device` element.
void read_num_device_elements(xmlTextReader* reader, int* deviceCnt);

// Filling pass: takes what the node holds into record fill->Idx (ignored once the
// cursor is past the last record) and advances the cursor after each `device`.
void process_node(xmlTextReader* reader, ReportFill* fill);

// Stores an installed version read under `pImageType` (ignored when it contains "n/a");
// sets kNicInventoried for a ROM type, logs "read_FW_cur_version: Error Wrong image
// type\n" into `log` (when given) otherwise.
void read_FW_cur_version(EventLog* log, nic_info* pCurNinfo, const std::string& pImageType,
                         const std::string& pVersion);

// The value of up to four leading hexadecimal digits; characters '*' to '?' count as
// digits with the value of their low four bits. No digit gives 0.
int32_t axtoi(const char* hexStg);

// True when an action value asks for a flash ("upgrade", "rewrite" or "downgrade"
// anywhere in it, with case).
bool action_marks_flash(const std::string& action);

// Results of load_discovery_report.
constexpr int kReportLoaded = 0;
constexpr int kReportOpenFailed = 1;
constexpr int kReportParseFailed = 2;

// Both reading passes over the report at `path`: `records` gets one record per device
// and `firmware_id` their PSIDs. A report with a document type declaration, or more
// than kMaxReportDevices devices, counts as unparsable.
int load_discovery_report(const std::string& path, EventLog* log, std::vector<nic_info>* records,
                          std::vector<std::string>* firmware_id);
