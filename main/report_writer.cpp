/*
 * Builds the discovery report as an in-memory XML document through libxml2's text writer and saves
 * it by replacing the report path in one step. Each inventoried adapter becomes a `device` element
 * of one-attribute leaves followed by a fw_item whose action, chosen by comparing installed and
 * offered versions, also marks the record for flashing. Every writer call is attempted even after
 * one fails, and the accumulated flag decides whether anything is saved. The writer is freed
 * before the document is saved or freed.
 */
#include "report_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "error.h"
#include "image_lookup.h"
#include "inventory.h"
#include "output.h"
#include "run_context.h"
#include "text.h"
#include "run_start.h"
#include "safe_write.h"
#include "sysfs.h"
#include "versions.h"

namespace {
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// True when `value` is UTF-8 made only of characters that XML 1.0 allows. The writer
// feeds its output through a parser that would stop at any other byte, and it does not
// reliably report that: such a value is refused before it is written.
bool xml_text_ok(const std::string& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  size_t left = value.size();
  while (left > 0) {
    // The length passed in is capped at four and at what is left, so decoding never reads past the
    // string; xmlGetUTF8Char sets it to the bytes consumed, e.g. "é" (C3 A9) decodes to 0xE9 with
    // length 2.
    int len = left > 4 ? 4 : static_cast<int>(left);
    int c = xmlGetUTF8Char(p, &len);
    if (c < 0 || len <= 0) return false;
    // These are the XML 1.0 character ranges, which leave out surrogates, U+FFFE and U+FFFF.
    bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                   (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!allowed) return false;
    p += len;
    left -= static_cast<size_t>(len);
  }
  return true;
}

// One leaf element with its `value` attribute. Each writer call returns a negative
// number on failure.
bool leaf(RunContext& ctx, xmlTextWriter* w, const char* name, const std::string& value) {
  // The value is checked before the element is started, so a refused value leaves no half-written
  // element.
  if (!xml_text_ok(value)) {
    ctx.log.add(kTagError, strformat("The %s value cannot be written as XML text\n", name));
    return false;
  }
  // Each call comes before `&& ok` so it runs even after an earlier failure, keeping start and end
  // elements paired.
  bool ok = xmlTextWriterStartElement(w, X(name)) >= 0;
  ok = xmlTextWriterWriteAttribute(w, X("value"), X(value.c_str())) >= 0 && ok;
  return xmlTextWriterEndElement(w) >= 0 && ok;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The network interface name of the function, or the fallback with its log line.
std::string device_id_value(RunContext& ctx, const AdapterRecord& nic) {
  const std::string address = nic.address.value_or("");
  std::vector<std::string> names;
  // Only a valid PCI address is looked up; an absent address falls back to an empty string.
  if (is_pci_address(address)) names = net_interfaces_of(address);
  if (names.empty()) {
    ctx.log.add(kTagError, "deviceId:Writing Interface Name\n");
    return address;
  }
  return names.front();
}

// The value is printed as at least four upper-case digits, e.g. 4318 gives "10DE", which
// parse_hex_id reads back to 4318.
std::string hex4(int32_t v) { return strformat("%04X", static_cast<unsigned>(v)); }

// Saves `doc` to `path` with the rules of write_file_safely. Returns the reason when
// nothing could be written.
std::optional<WriteFailure> save_report(xmlDoc* doc, const std::string& path) {
  xmlChar* mem = nullptr;
  int size = 0;
  // The document is serialised to memory first, so nothing touches the path until the whole text
  // exists.
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  // A serialise failure is marked as not refused, so the caller logs it as a failed write.
  if (!mem || size < 0) return WriteFailure{false, "could not serialise the report"};
  const std::string content(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return write_file_safely(path, content, ".quillex-report-");
}
}  // namespace

BusFields split_bus_fields(const std::string& tool_address) {
  BusFields b;
  size_t c1 = tool_address.find(':');
  // c2 is the second colon: "0000:3b:00.1" gives c1 4, c2 7, bus "0000:3b", device "00" and
  // function "1"; without a second colon the whole text is the bus and the device stays empty.
  size_t c2 = c1 == std::string::npos ? std::string::npos : tool_address.find(':', c1 + 1);
  b.report_bus = tool_address.substr(0, c2);
  if (c2 != std::string::npos) {
    size_t dot = tool_address.find('.', c2 + 1);
    b.report_device = tool_address.substr(c2 + 1, dot == std::string::npos ? std::string::npos : dot - c2 - 1);
  }
  // The function is taken after the last dot, whatever the colons are.
  size_t last_dot = tool_address.rfind('.');
  if (last_dot != std::string::npos) b.report_function = tool_address.substr(last_dot + 1);
  return b;
}

const char* recommended_action(const AdapterRecord& nic) {
  // The tests go in order: a newer offer wins, then an offer equal to the installed version, then
  // any other offer; no offers gives "Nothing".
  if (offers_newer(nic)) return "upgrade";
  for (const Offer& o : nic.offers)
    if (o.version == nic.installed) return "rewrite";
  if (!nic.offers.empty()) return "downgrade";
  return "Nothing";
}

void version_attribute(const std::string&, std::string* attribute, const AdapterRecord& nic) {
  // The type argument is unused; the highest offer, not the first, supplies the version.
  const std::optional<size_t> top = highest_offer(nic.offers);
  *attribute = top ? nic.offers[*top].version.str() : std::string();
}

void active_version_attribute(const std::string&, std::string* attribute, const AdapterRecord& nic) {
  *attribute = nic.installed.str();
}

void action_attribute(const std::string& firmware_type, std::string* attribute, AdapterRecord& nic) {
  // When the type lacks "ROM" or the record is not inventoried, the attribute is left as the
  // caller passed it.
  if (!contains(firmware_type, "ROM") || !(nic.flags & kNicInventoried)) return;
  const char* action = recommended_action(nic);
  // Only upgrade and rewrite mark the record; downgrade is written but does not select it.
  if (!strcmp(action, "upgrade") || !strcmp(action, "rewrite")) nic.flags |= kNicSelected;
  *attribute = action;
}

bool write_firmware_item(RunContext& ctx, xmlTextWriter* w, AdapterRecord& nic) {
  std::vector<std::string> types;
  // The type list holds "ROM" only for inventoried records, so such a record gets exactly one
  // fw_item and any other record none.
  if (nic.flags & kNicInventoried) types.push_back("ROM");
  bool ok = true;
  for (const std::string& type : types) {
    ok = xmlTextWriterStartElement(w, X("fw_item")) >= 0 && ok;
    std::string value;
    ok = leaf(ctx, w, "type", type) && ok;
    ok = leaf(ctx, w, "firmware_id", nic.psid.value_or("")) && ok;
    version_attribute(type, &value, nic);
    ok = leaf(ctx, w, "version", value) && ok;
    active_version_attribute(type, &value, nic);
    ok = leaf(ctx, w, "active_version", value) && ok;
    // `value` still holds the active version here; clearing it keeps that from being written as
    // the action when action_attribute writes nothing.
    value.clear();
    action_attribute(type, &value, nic);
    ok = leaf(ctx, w, "action", value) && ok;
    ok = leaf(ctx, w, "duration", contains(type, "ROM") ? "210" : "0") && ok;
    ok = leaf(ctx, w, "message", "") && ok;
    ok = leaf(ctx, w, "shared", "no") && ok;
    ok = xmlTextWriterEndElement(w) >= 0 && ok;
  }
  return ok;
}

bool write_device_element(RunContext& ctx, xmlTextWriter* w, AdapterRecord& nic) {
  BusFields bus = split_bus_fields(nic.tool_address.value_or(""));
  // The leaves go in this order, which puts busnumber, devicenumber and funcnumber ahead of the
  // fw_item's action, where the reader rebuilds the tool address; product_id is the first offer's
  // name, empty with no offers.
  const std::pair<const char*, std::string> values[] = {
      {"device_id", device_id_value(ctx, nic)},
      {"venid", hex4(nic.vendor_id)},
      {"devid", hex4(nic.device_id)},
      {"subvenid", hex4(nic.subsystem_vendor_id)},
      {"subdevid", hex4(nic.subsystem_device_id)},
      {"macaddress", nic.base_mac.value_or("")},
      {"product_id", nic.offers.empty() ? std::string() : nic.offers[0].name.value_or("")},
      {"busnumber", bus.report_bus},
      {"devicenumber", bus.report_device},
      {"funcnumber", bus.report_function},
      {"slotnumber", nic.slot.value_or("")},
      {"nictype", "VELTRIX"},
  };
  bool ok = xmlTextWriterStartElement(w, X("device")) >= 0;
  for (const auto& [name, value] : values) ok = leaf(ctx, w, name, value) && ok;
  ok = write_firmware_item(ctx, w, nic) && ok;
  return xmlTextWriterEndElement(w) >= 0 && ok;
}

bool write_report_start(RunContext& ctx, XmlWriter* writer, XmlDoc* doc) {
  xmlDocPtr d = nullptr;
  // The document pointer goes to `doc` even when the writer fails, so whatever was created is
  // still freed.
  writer->reset(xmlNewTextWriterDoc(&d, 0));
  doc->reset(d);
  if (!*writer) {
    ctx.log.add(kTagError, "write_XML_start_elements: Error creating teh xml writer\n");
    return false;
  }
  xmlTextWriter* w = writer->get();
  bool ok = xmlTextWriterSetIndent(w, 1) >= 0;
  ok = xmlTextWriterSetIndentString(w, X("    ")) >= 0 && ok;
  ok = xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr) >= 0 && ok;
  // The root carries its version as an attribute; the other four header entries are leaves written
  // through leaf.
  const char* const names[] = {"ostrel_rom_discovery", "type", "alt_name", "version", "takes_effect"};
  const char* const values[] = {"2.0.0.0", "VELTRIX_NIC", kToolTitle, "1.0.0", "reboot"};
  ok = xmlTextWriterStartElement(w, X(names[0])) >= 0 && ok;
  ok = xmlTextWriterWriteAttribute(w, X("version"), X(values[0])) >= 0 && ok;
  for (int i = 1; i < 5; ++i) ok = leaf(ctx, w, names[i], values[i]) && ok;
  // The root and `devices` stay open; xmlTextWriterEndDocument in the caller closes them.
  return xmlTextWriterStartElement(w, X("devices")) >= 0 && ok;
}

int write_discovery_report(RunContext& ctx, Inventory& inv) {
  XmlDoc doc;  // declared first: released after the writer
  XmlWriter writer;
  bool ok = write_report_start(ctx, &writer, &doc);
  // The loop stops once the writer is empty, and only inventoried adapters are written.
  for (size_t i = 0; writer && i < inv.adapters.size(); ++i)
    if (inv.adapters[i].flags & kNicInventoried) ok = write_device_element(ctx, writer.get(), inv.adapters[i]) && ok;
  if (!writer || xmlTextWriterEndDocument(writer.get()) < 0) {
    ctx.log.add(kTagError, "Error at XmlTextWriterEndDocument\n");
    ok = false;
  }
  // Freed before saving, so the writer is gone before the document is read or freed.
  writer.reset();
  if (ok && doc) {
    const std::optional<WriteFailure> failure = save_report(doc.get(), ctx.report_path);
    if (!failure) return 0;
    // A refused write is logged with its reason and returns 2; every other failure, including a
    // failed build, reaches the generic message below.
    if (failure->refused) {
      ctx.log.add(kTagError, strformat("xml_discovery_report: %s; the report is not written\n",
                                       escape_controls(failure->why).c_str()));
      return 2;
    }
  }
  ctx.log.add(kTagError,
              strformat("xml_discovery_report: Failed to write %s\n", escape_controls(ctx.report_path).c_str()));
  return 2;
}

int32_t run_discovery(RunContext& ctx) {
  // A reading run that cannot start or a fatal inventory gives 1; any other result without
  // adapters gives 2 with the failure noted.
  if (!start_reading_run(ctx)) return 1;
  Inventory inv;
  const InventoryResult built = build_inventory(ctx, &inv);
  if (built == InventoryResult::kFatal) return 1;
  if (built != InventoryResult::kAdapters) {
    ctx.results.note_failure(inventory_failure(built));
    return 2;
  }
  const int32_t st = write_discovery_report(ctx, inv);
  // A failed write is also noted in the run's results, besides the log line write_discovery_report
  // added.
  if (st != 0) ctx.results.note_failure("report " + escape_controls(ctx.report_path) + " could not be written");
  return st;
}
