#include "report_reader.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "catalogue.h"
#include "flash.h"
#include "image_lookup.h"
#include "run_context.h"
#include "run_start.h"
#include "signals.h"
#include "sysfs.h"
#include "versions.h"

namespace {
struct XmlReaderFree {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using XmlReader = std::unique_ptr<xmlTextReader, XmlReaderFree>;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::string node_name(xmlTextReader* reader) {
  const xmlChar* name = xmlTextReaderConstName(reader);  // borrowed
  return name ? reinterpret_cast<const char*>(name) : "--";
}

// One attribute value of the element `name` into the record.
void take_value(const std::string& name, const std::string& value, nic_info* rec, ReportFill* fill) {
  if (name == "device_id") {
    rec->pinterfacename = value;
  } else if (name == "venid") {
    rec->ven_id = axtoi(value.c_str());
  } else if (name == "devid") {
    rec->dev_id = axtoi(value.c_str());
  } else if (name == "subvenid") {
    rec->sub_ven_id = axtoi(value.c_str());
  } else if (name == "subdevid") {
    rec->sub_dev_id = axtoi(value.c_str());
  } else if (name == "macaddress") {
    rec->pcurrent_mac = value;
  } else if (name == "product_id") {
    rec->product_id = value;
  } else if (name == "busnumber") {
    rec->busnumber = value;
  } else if (name == "devicenumber") {
    rec->devicenumber = value;
  } else if (name == "funcnumber") {
    rec->funcnumber = value;
  } else if (name == "slotnumber") {
    rec->pPort = value;
  } else if (name == "type") {
    fill->image_type = value;
  } else if (name == "firmware_id") {
    fill->firmware_id[fill->Idx] = value;
  } else if (name == "active_version") {
    read_FW_cur_version(fill->log, rec, fill->image_type, value);
  } else if (name == "action") {
    if (action_marks_flash(value)) rec->flags |= kNicSelected;
    rec->pbus_info = rec->busnumber.value_or("") + ":" + rec->devicenumber.value_or("") + "." +
                     rec->funcnumber.value_or("");
  }
}

// Reads every node of the report, calling `visit` for each. Returns kReportLoaded at
// the end of the document, kReportOpenFailed or kReportParseFailed. Only a regular file
// is read: a named pipe would keep the run waiting, a directory reads as nothing. A
// document type declaration is refused: a report never has one, and without it no
// entity can be declared, let alone expanded.
template <typename Visit>
int read_report_nodes(const std::string& path, Visit visit) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kReportOpenFailed;
  XmlReader reader(xmlNewTextReaderFilename(path.c_str()));
  if (!reader) return kReportOpenFailed;
  int ret;
  while ((ret = xmlTextReaderRead(reader.get())) == 1) {
    if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_DOCUMENT_TYPE) return kReportParseFailed;
    if (!visit(reader.get())) return kReportParseFailed;
  }
  return ret == 0 ? kReportLoaded : kReportParseFailed;
}

// Text for a log line: control characters and bytes above 0x7e escaped, long text cut.
std::string printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7e || c == '\\') out += strformat("\\x%02x", c);
    else out += static_cast<char>(c);
  }
  if (s.size() > 64) out += "...";
  return out;
}

enum class Applied { kOk, kFailed, kStop, kFatal };

// Why the report could not be loaded, for the line on stderr.
std::string report_load_failure(const std::string& path, bool open_failed) {
  const std::string shown = escape_controls(path);
  if (!open_failed) return "report " + shown + " could not be parsed";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "report " + shown + " could not be opened (" + strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return "report " + shown + " is not a regular file";
  return "report " + shown + " could not be opened";
}

}  // namespace

// What this server says about each device the report would flash: the vendor at its
// address, and whether an earlier device already names that address.
void check_against_server(std::vector<nic_info>& records) {
  std::set<std::string> seen;
  for (nic_info& rec : records) {
    if (!(rec.flags & kNicSelected)) continue;
    const std::string bdf = rec.pbus_info.value_or("");
    if (!is_pci_address(bdf)) continue;
    rec.present_vendor = sysfs_vendor(bdf);
    std::string key = bdf;
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    rec.duplicate = !seen.insert(key).second;
  }
}

ReportOffer find_report_offer(RunContext& ctx, const nic_info& rec, const std::string& psid,
                              std::vector<Offer>* offers, Offer* chosen) {
  const std::string pciIdString = strformat("%04X-%04X-%04X-%04X-%s", static_cast<unsigned>(rec.ven_id),
                                            static_cast<unsigned>(rec.dev_id), static_cast<unsigned>(rec.sub_ven_id),
                                            static_cast<unsigned>(rec.sub_dev_id), psid.c_str());
  std::vector<XMLFW_INFO> found;
  const int r = read_NIC_FW_xml_file(ctx, pciIdString, rec.sub_ven_id, rec.sub_dev_id, &found);
  if (r == kRunFatal) return ReportOffer::kFatal;
  *offers = offers_of(found);
  const std::optional<size_t> top = highest_offer(*offers);
  if (r != 1 || !top) return ReportOffer::kNone;
  *chosen = (*offers)[*top];
  if (chosen->image && contains(*chosen->image, "Pellam")) {
    if (modify_imagename(ctx, rec, &chosen->image, nullptr) != 0 || !chosen->image || chosen->image->empty())
      return ReportOffer::kImageLookupFailed;
  }
  return ReportOffer::kFound;
}

namespace {

// The apply step of one device: its image from the catalogue (and the image-lookup
// program for "Pellam" images), then the flash.
Applied apply_device(RunContext& ctx, int i, nic_info& rec, const std::string& psid) {
  const std::string bdf = rec.pbus_info.value_or("");
  if (!is_pci_address(bdf)) {
    ctx.results.decide(rec, Outcome::kRefused, report_device_refusal(rec));
    ctx.log.add(kTagError, strformat("read_discovery_report: device %d (%s) has no valid PCI address \"%s\"; "
                                     "not flashed\n",
                                     i + 1, printable(rec.pinterfacename.value_or("")).c_str(),
                                     printable(bdf).c_str()));
    return Applied::kFailed;
  }
  if (rec.flags & kNicSelected) {
    // Checked against this server before anything else is done for the device.
    if (rec.duplicate) {
      ctx.log.add(kTagWarning, strformat("read_discovery_report: device %d (%s) lists %s again; it is flashed "
                                         "once\n",
                                         i + 1, printable(rec.pinterfacename.value_or("")).c_str(), bdf.c_str()));
      return Applied::kOk;
    }
    if (auto why = report_device_refusal(rec)) {
      ctx.results.decide(rec, Outcome::kRefused, *why);
      ctx.log.add(kTagError, strformat("read_discovery_report: device %d (%s): %s; not flashed\n", i + 1,
                                       printable(rec.pinterfacename.value_or("")).c_str(), why->c_str()));
      ctx.outcome.flash_failed = true;  // a refused flash counts as a failed one
      return Applied::kFailed;
    }
  }
  std::vector<Offer> offers;
  Offer offer;
  const ReportOffer found = find_report_offer(ctx, rec, psid, &offers, &offer);
  if (interrupt_signal() != 0) return Applied::kStop;  // the lookup was cut short: the run ends
  switch (found) {
    case ReportOffer::kFatal: return Applied::kFatal;
    case ReportOffer::kNone:
      ctx.results.decide(rec, Outcome::kNotOffered, "the catalogue offers no image for this adapter");
      return Applied::kFailed;
    case ReportOffer::kImageLookupFailed:
      ctx.log.add(kTagError, "read_discovery_report: Error in finding the image for Pellam/Tarrow2\n");
      ctx.results.decide(rec, Outcome::kFailed, "the image-lookup program found no image");
      ctx.results.note_failure(strformat("the image lookup for device %d (%s) failed", i + 1, bdf.c_str()));
      return Applied::kStop;
    case ReportOffer::kFound: break;
  }
  rec.offers = {offer};
  if ((rec.flags & kNicSelected) && (!offer.image || offer.image->empty())) {
    ctx.log.add(kTagError, strformat("read_discovery_report: no image file for device %d (%s); not flashed\n", i + 1,
                                     bdf.c_str()));
    ctx.results.decide(rec, Outcome::kRefused, "the catalogue names no image file");
    return Applied::kFailed;
  }
  if (!(rec.flags & kNicSelected)) ctx.results.decide(rec, Outcome::kDeclined, "the report does not ask for a flash");
  do_update_firmware(ctx, rec, FlashSource::kReport);
  return ctx.outcome.flash_failed ? Applied::kFailed : Applied::kOk;
}
}  // namespace

int32_t axtoi(const char* hexStg) {
  int32_t value = 0;
  for (int n = 0; n < 4 && hexStg[n] != '\0'; ++n) {
    char c = hexStg[n];
    int digit;
    if (c >= '*' && c <= '?') digit = c & 0x0F;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = value * 16 + digit;
  }
  return value;
}

bool action_marks_flash(const std::string& action) {
  return contains(action, "upgrade") || contains(action, "rewrite") || contains(action, "downgrade");
}

void read_FW_cur_version(EventLog* log, nic_info* pCurNinfo, const std::string& pImageType,
                         const std::string& pVersion) {
  if (contains(pVersion, "n/a")) return;
  if (!contains(pImageType, "ROM")) {
    if (log) log->add(kTagError, "read_FW_cur_version: Error Wrong image type\n");
    return;
  }
  pCurNinfo->installed = Version::parse(pVersion);
  pCurNinfo->flags |= kNicInventoried;
}

void read_num_device_elements(xmlTextReader* reader, int* deviceCnt) {
  if (node_name(reader) == "device" && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) ++*deviceCnt;
}

void process_node(xmlTextReader* reader, ReportFill* fill) {
  const std::string name = node_name(reader);
  const int type = xmlTextReaderNodeType(reader);
  if (name == "device" && type == XML_READER_TYPE_END_ELEMENT) ++fill->Idx;
  if (type != XML_READER_TYPE_ELEMENT) return;
  // <device/> has no end node: it ends here.
  bool empty_device = name == "device" && xmlTextReaderIsEmptyElement(reader) == 1;
  if (fill->Idx < fill->records->size()) {
    nic_info& rec = (*fill->records)[fill->Idx];
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* v = xmlTextReaderConstValue(reader);  // borrowed
      take_value(name, v ? reinterpret_cast<const char*>(v) : "", &rec, fill);
    }
  }
  if (empty_device) ++fill->Idx;
}

int load_discovery_report(const std::string& path, EventLog* log, std::vector<nic_info>* records,
                          std::vector<std::string>* firmware_id) {
  int deviceCnt = 0;
  int rc = read_report_nodes(path, [&](xmlTextReader* r) {
    read_num_device_elements(r, &deviceCnt);
    return deviceCnt <= kMaxReportDevices;
  });
  if (rc != kReportLoaded) return rc;
  records->assign(static_cast<size_t>(deviceCnt), nic_info{});
  ReportFill fill;
  fill.records = records;
  fill.log = log;
  fill.firmware_id.assign(static_cast<size_t>(deviceCnt), std::string());
  rc = read_report_nodes(path, [&](xmlTextReader* r) {
    process_node(r, &fill);
    return true;
  });
  *firmware_id = std::move(fill.firmware_id);
  return rc;
}

int32_t read_discovery_report(RunContext& ctx) {
  ctx.silent_tool = true;
  if (!start_flashing_run(ctx)) return 1;  // one flashing run per server, before the report is read
  std::vector<nic_info> records;
  std::vector<std::string> firmware_id;
  const int rc = load_discovery_report(ctx.report_path, &ctx.log, &records, &firmware_id);
  if (rc != kReportLoaded) {
    ctx.results.note_failure(report_load_failure(ctx.report_path, rc == kReportOpenFailed), RunResult::kFatal);
    ctx.log.add(kTagError, strformat(rc == kReportOpenFailed ? "read_discovery_report: Failed to open %s\n"
                                                             : "read_discovery_report: Failed to parse %s\n",
                                     escape_controls(ctx.report_path).c_str()));
    return 2;
  }
  ctx.from_report = true;
  check_against_server(records);
  std::vector<CatalogueKey> keys;  // the catalogue is read once, for every device
  for (size_t i = 0; i < records.size(); ++i)
    keys.push_back(catalogue_key(records[i].ven_id, records[i].dev_id, records[i].sub_ven_id, records[i].sub_dev_id,
                                 firmware_id[i]));
  ctx.catalogue.prepare(keys, kMaxImages);
  for (size_t i = 0; i < records.size(); ++i)
    if (!records[i].duplicate) ctx.results.expect(records[i], firmware_id[i]);
  size_t read_discovery_error = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Applied a = apply_device(ctx, static_cast<int>(i), records[i], firmware_id[i]);
    if (const int32_t st = interrupted_status(ctx)) return st;
    if (a == Applied::kFatal) return 1;
    if (a != Applied::kOk) ++read_discovery_error;
    if (a == Applied::kStop) return 2;
  }
  if (read_discovery_error >= records.size()) {
    if (records.empty()) ctx.results.note_failure("report " + escape_controls(ctx.report_path) + " lists no device");
    else if (!ctx.outcome.flash_failed)
      ctx.results.note_failure("no device of report " + escape_controls(ctx.report_path) + " could be updated");
    ctx.log.add(kTagError, "read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  if (ctx.outcome.flash_failed) {
    ctx.log.add(kTagError, "read_discovery_report: a firmware flash failed\n");
    return 2;
  }
  return 0;
}
