// Flash-tool query, sysfs PCI identifiers and the version parser.
#pragma once

#include <cstdint>
#include <string>

// Runs "<tool> -d <pif> q 2>&1" (tool chosen by boot_value) and cuts the value of the
// first line containing `fw_match_pattern` (case ignored). Returns 0 and stores the
// value in *ppfw when a value was cut, 1 otherwise (*ppfw untouched).
int32_t get_firmware_info(const std::string& pif, std::string* ppfw, const char* fw_match_pattern);

// Cuts the value after `pattern` out of one query output; same results as above.
int cut_query_value(const std::string& output, const char* pattern, std::string* value);

// Reads vendor, device, subsystem_vendor, subsystem_device of the function under
// /sys/bus/pci/devices. Returns 0 when all four were read, 1 otherwise.
int32_t get_pci_info(const std::string& pbus_info, int32_t* ppci_ven, int32_t* ppci_dev,
                     int32_t* ppci_sub_ven, int32_t* ppci_sub_dev);

// Splits "major.minor.release" into three numbers; never fails (returns 0).
int parseversions(const std::string& version, uint32_t* major, uint32_t* minor, uint32_t* release);
