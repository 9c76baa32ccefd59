/*
 * Turns an XML discovery report back into adapter records in two passes over the file: one counts
 * `device` elements so the records can be sized, and one copies each element's attributes into the
 * record under a device cursor. Each record is then decided against the catalogue and the image
 * lookup, re-deciding until a final verdict, and flashed at once or, with a parallel count above
 * one, queued and burned together. The run's result follows from how many devices count as failed,
 * judged in listing order once the queued burns have ended.
 */
#include "report_reader.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "catalogue.h"
#include "event_log.h"
#include "flash.h"
#include "image_lookup.h"
#include "run_context.h"
#include "run_start.h"
#include "signals.h"
#include "sysfs.h"
#include "text.h"

namespace {
struct XmlReaderFree {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using XmlReader = std::unique_ptr<xmlTextReader, XmlReaderFree>;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::string node_name(xmlTextReader* reader) {
  const xmlChar* name = xmlTextReaderConstName(reader);  // borrowed
  // A node without a name maps to "--", which matches no element handled here.
  return name ? reinterpret_cast<const char*>(name) : "--";
}

// One attribute value of the element `name` into the record.
void take_value(const std::string& name, const std::string& value, AdapterRecord* rec, ReportFill* fill) {
  // Each field arrives as an element whose own name selects the field, so every attribute of an
  // element such as <venid value="10de"/> lands in vendor_id; a second attribute on the same
  // element overwrites the first.
  if (name == "device_id") {
    rec->address = value;
  } else if (name == "venid") {
    rec->vendor_id = parse_hex_id(value.c_str());
  } else if (name == "devid") {
    rec->device_id = parse_hex_id(value.c_str());
  } else if (name == "subvenid") {
    rec->subsystem_vendor_id = parse_hex_id(value.c_str());
  } else if (name == "subdevid") {
    rec->subsystem_device_id = parse_hex_id(value.c_str());
  } else if (name == "macaddress") {
    rec->base_mac = value;
  } else if (name == "product_id") {
    rec->report_model = value;
  } else if (name == "busnumber") {
    rec->report_bus = value;
  } else if (name == "devicenumber") {
    rec->report_device = value;
  } else if (name == "funcnumber") {
    rec->report_function = value;
  } else if (name == "slotnumber") {
    rec->slot = value;
  } else if (name == "type") {
    // The image type lives in the fill, not the record: a device whose fw_item has no `type`
    // element is read under the previous device's type.
    fill->image_type = value;
  } else if (name == "firmware_id") {
    // Idx is in range here because only cursors below records->size() reach this function and
    // firmware_id was sized to the same count.
    fill->firmware_id[fill->Idx] = value;
  } else if (name == "active_version") {
    read_installed_version(fill->log, rec, fill->image_type, value);
  } else if (name == "action") {
    if (action_marks_flash(value)) rec->flags |= kNicSelected;
    // The tool address is rebuilt when `action` is read, so busnumber, devicenumber and funcnumber
    // must come earlier in the device; "0000:3b", "00" and "1" give "0000:3b:00.1", while all
    // three missing give ":.".
    rec->tool_address =
        rec->report_bus.value_or("") + ":" + rec->report_device.value_or("") + "." + rec->report_function.value_or("");
  }
}

// Reads every node of the report, calling `visit` for each. Returns kLoaded at the end
// of the document, kOpenFailed or kParseFailed. Only a regular file
// is read: a named pipe would keep the run waiting, a directory reads as nothing. A
// document type declaration is refused: a report never has one, and without it no
// entity can be declared, let alone expanded.
template <typename Visit>
ReportLoad read_report_nodes(const std::string& path, Visit visit) {
  struct stat st;
  // A missing path and a non-regular file both end as kOpenFailed; report_load_failure later tells
  // them apart for the message.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReportLoad::kOpenFailed;
  XmlReader reader(xmlNewTextReaderFilename(path.c_str()));
  if (!reader) return ReportLoad::kOpenFailed;
  int ret;
  while ((ret = xmlTextReaderRead(reader.get())) == 1) {
    if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_DOCUMENT_TYPE) return ReportLoad::kParseFailed;
    // A false from visit, as when the counting pass passes its limit, also ends the read as
    // unparsable.
    if (!visit(reader.get())) return ReportLoad::kParseFailed;
  }
  // xmlTextReaderRead returns 0 at the end of the document and -1 on an error, so only a clean end
  // counts as loaded.
  return ret == 0 ? ReportLoad::kLoaded : ReportLoad::kParseFailed;
}

// Why the report could not be loaded, for the line on stderr.
std::string report_load_failure(const std::string& path, bool open_failed) {
  const std::string shown = escape_controls(path);
  if (!open_failed) return "report " + shown + " could not be parsed";
  struct stat st;
  // On an open failure the path is examined again: errno from this stat gives the reason, a
  // non-regular file gets its own message, and a regular file falls to the plain one.
  if (stat(path.c_str(), &st) != 0) return "report " + shown + " could not be opened (" + strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return "report " + shown + " is not a regular file";
  return "report " + shown + " could not be opened";
}

}  // namespace

std::vector<AdapterFacts> report_facts(const std::vector<AdapterRecord>& records) {
  std::vector<AdapterFacts> facts(records.size());
  // later_listings gives one flag per record; the vendor is read from sysfs only when the report's
  // bus fields form a valid PCI address, otherwise facts[i].vendor keeps its default.
  const std::vector<bool> later = later_listings(records);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string bdf = records[i].tool_address.value_or("");
    if (is_pci_address(bdf)) facts[i].vendor = sysfs_vendor(bdf);
    facts[i].later_listing = later[i];
  }
  return facts;
}

void prepare_catalogue(Catalogue& catalogue, const std::vector<AdapterRecord>& records,
                       const std::vector<std::string>& firmware_id) {
  std::vector<CatalogueKey> keys;
  for (size_t i = 0; i < records.size(); ++i)
    keys.push_back(catalogue_key(records[i].vendor_id, records[i].device_id, records[i].subsystem_vendor_id,
                                 records[i].subsystem_device_id, firmware_id[i]));
  catalogue.prepare(keys, kMaxImages);
}

std::optional<FlashDecision> decide_report_device(RunContext& ctx, Catalogue& catalogue, const AdapterRecord& rec,
                                                  const std::string& psid, AdapterFacts& facts) {
  const FlashSettings settings = flash_settings(ctx);
  // Each pass asks decide_flash again with the facts filled so far: a kNeedOffers or
  // kNeedImageLookup verdict fetches that input and loops, any other verdict is the answer.
  for (;;) {
    const FlashDecision d = decide_flash(rec, FlashSource::kReport, settings, facts);
    if (d.verdict == Verdict::kNeedOffers) {
      const CatalogueKey key =
          catalogue_key(rec.vendor_id, rec.device_id, rec.subsystem_vendor_id, rec.subsystem_device_id, psid);
      std::vector<CatalogueEntry> found;
      // Only an unreadable catalogue ends the decision with nothing; other lookup results leave
      // `found` as it is and become the offers.
      if (find_catalogue_entries(catalogue, ctx.log, ctx.results, key.key_text, rec.subsystem_vendor_id,
                                 rec.subsystem_device_id, &found) == CatalogueLookup::kUnreadable)
        return std::nullopt;
      facts.offers = offers_of(found);
    } else if (d.verdict == Verdict::kNeedImageLookup) {
      ImageLookup answer;
      // The status and image are stored together, so the next pass sees the lookup as done
      // whatever its status.
      answer.status = look_up_image_name(ctx, rec, &answer.image, nullptr);
      facts.lookup = answer;
    } else {
      return d;
    }
  }
}

namespace {

// Whether a device counts against the run: every skip and refusal but a later listing
// and a device the report does not ask to flash; once a flash failed, every device.
bool device_failed(bool flash_failed, const FlashDecision& d) {
  // kFlash and the three rules after it count only once a flash has failed; a later listing never
  // counts, and every rule not listed always does.
  switch (d.rule) {
    case Rule::kLaterListing: return false;
    case Rule::kFlash:
    case Rule::kNotAskedByReport:
    case Rule::kImageOutside:
    case Rule::kImagePathTooLong: return flash_failed;
    default: return true;
  }
}

}  // namespace

int32_t parse_hex_id(const char* hex_text) {
  int32_t value = 0;
  // At most four characters are read and the first non-digit stops the scan; "10de" gives 1, 16,
  // 269, then 4318 (0x10DE), and "10de5" gives the same.
  for (int n = 0; n < 4 && hex_text[n] != '\0'; ++n) {
    char c = hex_text[n];
    int digit;
    // For a character from '*' to '?' the digit is its low four bits, so '0' to '9' give 0 to 9.
    if (c >= '*' && c <= '?') digit = c & 0x0F;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = value * 16 + digit;
  }
  return value;
}

bool action_marks_flash(const std::string& action) {
  // The test is a case-sensitive substring match, so "Nothing" never flashes while "downgrade"
  // does.
  return contains(action, "upgrade") || contains(action, "rewrite") || contains(action, "downgrade");
}

void read_installed_version(EventLog* log, AdapterRecord* record, const std::string& image_type,
                            const std::string& version_text) {
  // A version containing "n/a" is skipped before the type check, so it neither logs nor marks the
  // record.
  if (contains(version_text, "n/a")) return;
  if (!contains(image_type, "ROM")) {
    if (log) log->add(kTagError, "read_FW_cur_version: Error Wrong image type\n");
    return;
  }
  record->installed = Version::parse(version_text);
  record->flags |= kNicInventoried;
}

void count_device_elements(xmlTextReader* reader, int* device_count) {
  // A self-closing <device/> is an element node and is counted; end nodes are not, so each device
  // counts once.
  if (node_name(reader) == "device" && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) ++*device_count;
}

void read_report_node(xmlTextReader* reader, ReportFill* fill) {
  const std::string name = node_name(reader);
  const int type = xmlTextReaderNodeType(reader);
  // The cursor moves on at a device's end node before the element filter below, since end nodes
  // carry no attributes.
  if (name == "device" && type == XML_READER_TYPE_END_ELEMENT) ++fill->Idx;
  if (type != XML_READER_TYPE_ELEMENT) return;
  // <device/> has no end node: it ends here.
  bool empty_device = name == "device" && xmlTextReaderIsEmptyElement(reader) == 1;
  // Elements before the first device read into record 0, where the device's own elements can
  // overwrite them; once the cursor reaches the end, attributes are ignored.
  if (fill->Idx < fill->records->size()) {
    AdapterRecord& rec = (*fill->records)[fill->Idx];
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* v = xmlTextReaderConstValue(reader);  // borrowed
      take_value(name, v ? reinterpret_cast<const char*>(v) : "", &rec, fill);
    }
  }
  // The empty device is passed only after its attributes are taken, so they land in its own
  // record.
  if (empty_device) ++fill->Idx;
}

ReportLoad load_discovery_report(const std::string& path, EventLog* log, std::vector<AdapterRecord>* records,
                                 std::vector<std::string>* firmware_id) {
  int device_count = 0;
  ReportLoad rc = read_report_nodes(path, [&](xmlTextReader* r) {
    count_device_elements(r, &device_count);
    // The counting pass fails as soon as the count passes the limit, before any records are
    // allocated.
    return device_count <= kMaxReportDevices;
  });
  if (rc != ReportLoad::kLoaded) return rc;
  // Both vectors are sized from the first pass so the second can index by the device cursor; if
  // the second pass meets more devices, the extra ones are ignored.
  records->assign(static_cast<size_t>(device_count), AdapterRecord{});
  ReportFill fill;
  fill.records = records;
  fill.log = log;
  fill.firmware_id.assign(static_cast<size_t>(device_count), std::string());
  rc = read_report_nodes(path, [&](xmlTextReader* r) {
    read_report_node(r, &fill);
    return true;
  });
  *firmware_id = std::move(fill.firmware_id);
  // firmware_id is handed over even when the second pass fails, and that pass's result is what the
  // caller sees.
  return rc;
}

int32_t read_discovery_report(RunContext& ctx) {
  // Set before anything else so every flash tool call in this mode runs with -s.
  ctx.silent_tool = true;
  if (!start_flashing_run(ctx)) return 1;  // one flashing run per server, before the report is read
  std::vector<AdapterRecord> records;
  std::vector<std::string> firmware_id;
  const ReportLoad rc = load_discovery_report(ctx.report_path, &ctx.log, &records, &firmware_id);
  if (rc != ReportLoad::kLoaded) {
    ctx.results.note_failure(report_load_failure(ctx.report_path, rc == ReportLoad::kOpenFailed), RunResult::kFatal);
    ctx.log.add(kTagError, strformat(rc == ReportLoad::kOpenFailed ? "read_discovery_report: Failed to open %s\n"
                                                                   : "read_discovery_report: Failed to parse %s\n",
                                     escape_controls(ctx.report_path).c_str()));
    return 2;
  }
  std::vector<AdapterFacts> facts = report_facts(records);
  Catalogue catalogue(kCatalogueFile);
  prepare_catalogue(catalogue, records, firmware_id);
  // Only devices that are not later listings are registered as expected in the run's results.
  for (size_t i = 0; i < records.size(); ++i)
    if (!facts[i].later_listing) ctx.results.expect(records[i], firmware_id[i]);
  size_t read_discovery_error = 0;
  // --parallel N: the burns wait until every decision is taken; a device's count against
  // the run then follows as if the burns before it had run in turn.
  std::vector<PendingBurn> pending;
  struct Counted {
    size_t device;
    FlashDecision d;
    bool failed_before;  // a flash failed before it (the burns waiting aside)
  };
  std::vector<Counted> counted;
  const auto burn_pending = [&] {
    // Runs the queued burns within the parallel limit and gives the interrupt status, or 0 when
    // nothing waits or no interrupt came.
    if (pending.empty()) return 0;
    carry_out_burns(ctx, pending, ctx.parallel);
    return interrupted_status(ctx);
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const std::optional<FlashDecision> d = decide_report_device(ctx, catalogue, records[i], firmware_id[i], facts[i]);
    if (const int32_t st = interrupted_status(ctx)) return st;  // the lookup was cut short: the run ends
    // A burn waits only with --parallel above one and a decision that burns; everything else is
    // carried out at once in listing order.
    const bool waits = d && ctx.parallel > 1 && decision_burns(*d);
    if (waits) pending.push_back(PendingBurn{&records[i], *d});
    else if (d) carry_out(ctx, records[i], *d, static_cast<int>(i));
    if (const int32_t st = interrupted_status(ctx)) return st;
    // No decision means the catalogue could not be read: queued burns still run before the run
    // ends with 1.
    if (!d) {
      if (const int32_t st = burn_pending()) return st;
      return 1;
    }
    // With parallel burns the count is deferred: each decision is kept with the flash failure seen
    // so far, since queued burns have not ended yet.
    if (ctx.parallel > 1) counted.push_back(Counted{i, *d, ctx.outcome.flash_failed});
    else if (device_failed(ctx.outcome.flash_failed, *d)) ++read_discovery_error;
    // A decision that stops the run still lets queued burns finish first, then ends with 2.
    if (d->stops_run) {
      if (const int32_t st = burn_pending()) return st;
      return 2;
    }
  }
  if (const int32_t st = burn_pending()) return st;
  bool burn_failed = false;  // a burn so far in listing order failed
  // burn_failed accumulates in listing order: once a queued burn has no result or did not end
  // kFlashed, every later device is judged as if a flash had failed before it, as in a sequential
  // run.
  for (const Counted& c : counted) {
    if (decision_burns(c.d)) {
      const AdapterOutcome* e = ctx.results.entry_of(records[c.device]);
      burn_failed = burn_failed || !e || e->outcome != Outcome::kFlashed;
    }
    if (device_failed(c.failed_before || burn_failed, c.d)) ++read_discovery_error;
  }
  // Reaching the record count also covers an empty report (0 >= 0); a report holding a later
  // listing can never fail this way, since that listing never counts.
  if (read_discovery_error >= records.size()) {
    // The "could be updated" note is added only when no flash failed.
    if (records.empty()) ctx.results.note_failure("report " + escape_controls(ctx.report_path) + " lists no device");
    else if (!ctx.outcome.flash_failed)
      ctx.results.note_failure("no device of report " + escape_controls(ctx.report_path) + " could be updated");
    ctx.log.add(kTagError, "read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  // Some devices did not fail, yet any failed flash still ends the run with 2.
  if (ctx.outcome.flash_failed) {
    ctx.log.add(kTagError, "read_discovery_report: a firmware flash failed\n");
    return 2;
  }
  return 0;
}
