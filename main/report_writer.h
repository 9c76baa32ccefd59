// The -d mode: writes the XML discovery report of every inventoried adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "adapter.h"
#include "inventory.h"

struct RunContext;

// Mode driver. Returns 0 when the report was written to the run's report path, 2 when
// the inventory builder found nothing to report or the report could not be written
// (logged, no file left behind, an earlier report untouched), 1 when the event log
// cannot be opened or the inventory hit a fatal error.
int32_t run_discovery(RunContext& ctx);

// Builds the whole document of the inventory's inventoried adapters and saves it to the
// run's report path through a temporary file in the same directory that is renamed
// over the path. Returns 0 on success, 2 on any failure ("[ERROR]    " log line naming
// the path).
int write_discovery_report(RunContext& ctx, Inventory& inv);

// Owners of libxml2's writer and document. The writer of an in-memory document never
// frees the document; free the writer first.
struct XmlWriterFree {
  void operator()(xmlTextWriter* w) const { xmlFreeTextWriter(w); }
};
struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlWriter = std::unique_ptr<xmlTextWriter, XmlWriterFree>;
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Creates a writer on a new in-memory document (indent "    ", UTF-8), writes the
// declaration and the header, and leaves the root and `devices` open. Logs
// "write_XML_start_elements: Error creating teh xml writer\n" and leaves *writer empty
// when the writer cannot be created. Returns false when any writer call failed.
bool write_report_start(RunContext& ctx, XmlWriter* writer, XmlDoc* doc);

// Writes one `device` element for the adapter, including its fw_item. Returns false
// when any writer call failed.
bool write_device_element(RunContext& ctx, xmlTextWriter* writer, AdapterRecord& nic);

// Writes the record's fw_item elements (one per image type; "ROM" for every
// inventoried record). Sets flags bit kNicSelected when the action is upgrade or
// rewrite. Returns false when any writer call failed.
bool write_firmware_item(RunContext& ctx, xmlTextWriter* writer, AdapterRecord& nic);

// The fw_item value builders. `firmware_type` is the image type text.
// Highest offered version (numeric order), "" when nothing is offered.
void version_attribute(const std::string& firmware_type, std::string* attribute, const AdapterRecord& nic);
// Installed version "%u.%u.%u".
void active_version_attribute(const std::string& firmware_type, std::string* attribute, const AdapterRecord& nic);
// "upgrade", "rewrite", "downgrade" or "Nothing"; marks the record for flashing on
// upgrade and rewrite. Writes nothing unless the type contains "ROM" and the record is
// inventoried.
void action_attribute(const std::string& firmware_type, std::string* attribute, AdapterRecord& nic);

// Pure parts, for the tests.
// The recommended action for installed vs offered versions.
const char* recommended_action(const AdapterRecord& nic);

// The three bus fields cut from a PCI address "dddd:bb:ss.f": "dddd:bb", "ss", "f".
// Missing parts come back empty.
struct BusFields {
  std::string report_bus, report_device, report_function;
};
BusFields split_bus_fields(const std::string& tool_address);
