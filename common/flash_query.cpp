#include "flash_query.h"

int32_t get_firmware_info(const std::string&, std::string*, const char*) { return 1; }
int cut_query_value(const std::string&, const char*, std::string*) { return 1; }
int32_t get_pci_info(const std::string&, int32_t*, int32_t*, int32_t*, int32_t*) { return 1; }
int parseversions(const std::string&, uint32_t* major, uint32_t* minor, uint32_t* release) {
  *major = *minor = *release = 0;
  return 0;
}
