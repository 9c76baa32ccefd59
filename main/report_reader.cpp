#include "report_reader.h"

#include "run_guard.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "catalogue.h"
#include "flash.h"
#include "flash_query.h"
#include "image_lookup.h"
#include "output.h"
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
    rec->pxmlName[0] = value;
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
    read_FW_cur_version(rec, fill->image_type, value);
  } else if (name == "action") {
    if (action_marks_flash(value)) rec->flags |= kNicSelected;
    rec->pbus_info = rec->busnumber.value_or("") + ":" + rec->devicenumber.value_or("") + "." +
                     rec->funcnumber.value_or("");
  }
}

// Reads every node of the report, calling `visit` for each. Returns kReportLoaded at
// the end of the document, kReportOpenFailed or kReportParseFailed. A document type
// declaration is refused: a report never has one, and without it no entity can be
// declared, let alone expanded.
template <typename Visit>
int read_report_nodes(const std::string& path, Visit visit) {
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

// The catalogue entry with the highest version (field by field; the first of equal
// ones), the version that the report's writer names as the one offered.
size_t highest_offer(const std::vector<XMLFW_INFO>& found) {
  size_t best = 0;
  uint32_t bmaj = 0, bmin = 0, brel = 0;
  for (size_t k = 0; k < found.size(); ++k) {
    uint32_t maj = 0, min = 0, rel = 0;
    parseversions(found[k].pxmlRom.value_or(""), &maj, &min, &rel);
    if (k == 0 || version_newer(maj, min, rel, bmaj, bmin, brel)) {
      best = k;
      bmaj = maj;
      bmin = min;
      brel = rel;
    }
  }
  return best;
}

// The apply step of one device. Returns false when the device counts as failed; sets
// *stop when the mode must end at once.
bool apply_device(int i, const std::string& psid, std::vector<XMLFW_INFO>* found, bool* stop) {
  nic_info& rec = g_ninfo[i];
  const std::string bdf = rec.pbus_info.value_or("");
  if (!is_pci_address(bdf)) {
    log_event(kTagError, strformat("read_discovery_report: device %d (%s) has no valid PCI address \"%s\"; "
                                   "not flashed\n",
                                   i + 1, printable(rec.pinterfacename.value_or("")).c_str(),
                                   printable(bdf).c_str()));
    return false;
  }
  std::string pciIdString = strformat("%04X-%04X-%04X-%04X-%s", static_cast<unsigned>(rec.ven_id),
                                      static_cast<unsigned>(rec.dev_id), static_cast<unsigned>(rec.sub_ven_id),
                                      static_cast<unsigned>(rec.sub_dev_id), psid.c_str());
  sub_dev_id_new = strformat("%04X", static_cast<unsigned>(rec.sub_dev_id));
  sub_ven_id_new = strformat("%04X", static_cast<unsigned>(rec.sub_ven_id));
  rec.fw_count = 0;
  found->clear();
  if (read_NIC_FW_xml_file(pciIdString, found) != 1 || found->empty()) return false;
  rec.pxmlFwImage[0] = (*found)[highest_offer(*found)].pxmlFwImage;
  if (rec.pxmlFwImage[0] && contains(*rec.pxmlFwImage[0], "Pellam")) {
    if (modify_imagename(&rec, nullptr) != 0 || !rec.pxmlFwImage[0] || rec.pxmlFwImage[0]->empty()) {
      log_event(kTagError, "read_discovery_report: Error in finding the image for Pellam/Tarrow2\n");
      *stop = true;
      return false;
    }
  }
  rec.pFwPath = rec.pxmlFwImage[0];
  if ((rec.flags & kNicSelected) && (!rec.pxmlFwImage[0] || rec.pxmlFwImage[0]->empty())) {
    log_event(kTagError, strformat("read_discovery_report: no image file for device %d (%s); not flashed\n",
                                   i + 1, bdf.c_str()));
    return false;
  }
  do_update_firmware(static_cast<uint32_t>(i));
  return !flag_has(kFlashFailed);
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

void read_FW_cur_version(nic_info* pCurNinfo, const std::string& pImageType, const std::string& pVersion) {
  if (contains(pVersion, "n/a")) return;
  uint32_t maj = 0, min = 0, rel = 0;
  parseversions(pVersion, &maj, &min, &rel);
  if (!contains(pImageType, "ROM")) {
    log_event(kTagError, "read_FW_cur_version: Error Wrong image type\n");
    return;
  }
  pCurNinfo->uCurROMmaj = maj;
  pCurNinfo->uCurROMmin = min;
  pCurNinfo->uCurROMrel = rel;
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

int load_discovery_report(const std::string& path, std::vector<nic_info>* records,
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
  fill.firmware_id.assign(static_cast<size_t>(deviceCnt), std::string());
  rc = read_report_nodes(path, [&](xmlTextReader* r) {
    process_node(r, &fill);
    return true;
  });
  *firmware_id = std::move(fill.firmware_id);
  return rc;
}

int32_t read_discovery_report() {
  std::vector<XMLFW_INFO> found;  // catalogue result, reused for every device
  silent = 2;
  open_event_log(__LINE__);
  take_flash_lock();  // one flashing run per server, before the report is read
  const std::string& path = g_XMLDiscoveryReport;
  std::vector<std::string> firmware_id;
  int rc = load_discovery_report(path, &g_ninfo, &firmware_id);
  if (rc != kReportLoaded) {
    g_ninfo.clear();
    log_event(kTagError, strformat(rc == kReportOpenFailed ? "read_discovery_report: Failed to open %s\n"
                                                           : "read_discovery_report: Failed to parse %s\n",
                                   path.c_str()));
    return 2;
  }
  read_discovery = 1;
  CatalogueSession catalogue;  // the catalogue is read once for all devices
  const int deviceCnt = static_cast<int>(g_ninfo.size());
  int read_discovery_error = 0;
  for (int i = 0; i < deviceCnt; ++i) {
    nic_count = i;
    bool stop = false;
    if (!apply_device(i, firmware_id[static_cast<size_t>(i)], &found, &stop)) ++read_discovery_error;
    if (stop) return 2;
  }
  if (read_discovery_error >= deviceCnt) {
    log_event(kTagError, "read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  if (flag_has(kFlashFailed)) {
    log_event(kTagError, "read_discovery_report: a firmware flash failed\n");
    return 2;
  }
  return 0;
}
