// The firmware catalogue nic_fw/NICFWData.xml and its reader.
#pragma once

#include <string>
#include <vector>

#include "globals.h"

// Appends to `pXmlFwInfo` every catalogue entry that fits `pciIdString`
// ("%04X-%04X-%04X-%04X-%s" of vendor, device, subsystem vendor and device, PSID),
// in document order, and counts them in g_ninfo[nic_count].fw_count (which the
// caller resets). The caller sets nic_count, sub_ven_id_new and sub_dev_id_new.
// Returns 1 when fw_count is non-zero afterwards, else 0. When the catalogue cannot
// be opened, logs "Unable to open %s\n" and exits with status 1.
int read_NIC_FW_xml_file(const std::string& pciIdString, std::vector<XMLFW_INFO>* pXmlFwInfo);
