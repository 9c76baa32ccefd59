/*
 * Defines the program's global flags, report and catalogue paths, an output stream and the adapter
 * lists, all starting at zero, null or empty.
 */
#include "globals.h"

int32_t g_iFlag = 0;
int32_t silent = 0;
int32_t read_discovery = 0;
std::string g_XMLDiscoveryReport;
const char* const g_XMLDiscoveryReportDefault = "nicdiscovery.xml";
int32_t boot_value = 0;
int32_t boot_mode_value = 0;

FILE* pvxtflint_fout = nullptr;
const char* const g_XMLFwFile = "nic_fw/NICFWData.xml";

std::vector<nic_info> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nVeltrixPorts = 0;
std::vector<int> fw_number;
int nic_count = 0;
std::string sub_ven_id_new;
std::string sub_dev_id_new;
std::vector<std::string> ver_buf;
