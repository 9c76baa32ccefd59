// The firmware catalogue nic_fw/NICFWData.xml and its reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "globals.h"

// Appends to `pXmlFwInfo` every catalogue entry that fits `pciIdString`
// ("%04X-%04X-%04X-%04X-%s" of vendor, device, subsystem vendor and device, PSID),
// in document order, and counts them in g_ninfo[nic_count].fw_count (which the
// caller resets). The caller sets nic_count, sub_ven_id_new and sub_dev_id_new.
//
// The attributes are taken in document order: "name", "venid", "devid" and "PSID" set
// the identifying fields and stay in force for later elements until overwritten;
// "subvenid" and "subdevid" stand for the adapter's own subsystem identifiers. At
// "subdevid" the fields, each padded to four characters with leading blanks, must
// give exactly `pciIdString`; if not, the rest of that element is not read. "rom" and
// "fwFile" go to the entry that fitted last (before any fitting entry they are
// ignored). A fitting entry without them keeps them absent. Reading stops at the first
// XML error, keeping what was found before it.
//
// At most kMaxImages entries are stored per adapter; later fitting entries (with
// their "rom" and "fwFile") are dropped, with one "[WARNING]  " log line per call.
// Returns 1 when fw_count is non-zero afterwards, else 0. When the catalogue cannot
// be opened, logs "Unable to open %s\n" and exits with status 1.
int read_NIC_FW_xml_file(const std::string& pciIdString, std::vector<XMLFW_INFO>* pXmlFwInfo);

struct CatalogueCache;

// While a session is alive, read_NIC_FW_xml_file reads the catalogue file at its first
// call only and matches every later call against that reading, with the same entries
// as a fresh read. Without a session every call reads the file again. Sessions nest.
class CatalogueSession {
 public:
  CatalogueSession();
  ~CatalogueSession();
  CatalogueSession(const CatalogueSession&) = delete;
  CatalogueSession& operator=(const CatalogueSession&) = delete;

 private:
  std::unique_ptr<CatalogueCache> cache_;
  CatalogueCache* previous_;
};
