// PCI enumeration of network-class functions through libpci.
#pragma once

#include <string>
#include <vector>

struct pci_filter;

// Class codes listed: InfiniBand (serial bus), Ethernet, other network, InfiniBand.
extern const int class_code[4];

// Lists one function per PCI device (the lowest), of the four classes, in ascending
// address order: address texts "%04x:%02x:%02x.%d" in `pppif`, vendor names in
// `vendor_name`, the libpci vendor identifiers in `vendor_ids`. Returns 0 when at
// least one function is listed, 1 otherwise ("NO Interface Found\n" on stdout).
int get_interface_list(std::vector<std::string>* pppif, std::vector<std::string>* vendor_name,
                       std::vector<int>* vendor_ids, const int* pmatch_pattern, int* pif_count);

// Parses "domain:bus:device.function" into the filter. Returns nullptr on success,
// otherwise one of the five message texts.
const char* pci_filter_parse_pciid(pci_filter* f, const char* str);
