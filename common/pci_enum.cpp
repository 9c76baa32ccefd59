#include "pci_enum.h"

const int class_code[4] = {0x0C06, 0x0200, 0x0280, 0x0207};

int get_interface_list(std::vector<std::string>* pppif, std::vector<std::string>* vendor_name,
                       std::vector<int>* vendor_ids, const int*, int* pif_count) {
  pppif->clear();
  vendor_name->clear();
  vendor_ids->clear();
  *pif_count = 0;
  return 1;
}

const char* pci_filter_parse_pciid(pci_filter*, const char*) { return nullptr; }
