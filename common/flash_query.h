// Flash-tool query, sysfs PCI identifiers and the version parser.
#pragma once

#include <cstdint>
#include <string>

// The query command line for one PCI function: "./nic_fw/vxtflint -d <pif> q 2>&1"
// when `boot` (the Secure Boot probe result) is 0, "/usr/bin/flint -d <pif> q 2>&1"
// otherwise.
std::string query_command(int32_t boot, const std::string& pif);

// Runs query_command(boot, pif) through the shell and cuts the value of the
// first output line containing `fw_match_pattern` (case ignored), as cut_query_value
// does. Returns 0 and stores the value in *ppfw when a value was cut, 1 otherwise
// (*ppfw untouched). When the pipe cannot be started, writes the popen message to
// stderr and returns 1.
int32_t get_firmware_info(int32_t boot, const std::string& pif, std::string* ppfw, const char* fw_match_pattern);

// Cuts the value after `pattern` out of one query output. The first line (of any
// length) that contains `pattern`, ignoring case, is taken; a NUL byte ends a line's
// text. From position strlen(pattern)+1 of that line (counted from the line start,
// not from the match) every character but the space is copied into *value, except a
// final line feed. Returns 0 when the line had at least one character there besides
// spaces (the line feed counts, so "PSID:   \n" yields "" with 0); 1 when no line
// matched or nothing was copied, *value then untouched.
int cut_query_value(const std::string& output, const char* pattern, std::string* value);

// Reads "vendor", "device", "subsystem_vendor", "subsystem_device" (hexadecimal, an
// optional 0x) of function `pbus_info` under /sys/bus/pci/devices. Returns 0 when all
// four files were opened, 1 otherwise: an empty address, or a file that cannot be
// opened ("ERROR: could not open ..." on stderr); the outputs are then untouched.
// A file without a hexadecimal number gives 0.
int32_t get_pci_info(const std::string& pbus_info, int32_t* ppci_ven, int32_t* ppci_dev,
                     int32_t* ppci_sub_ven, int32_t* ppci_sub_dev);
// The same under another directory of function entries.
int32_t get_pci_info_at(const std::string& root, const std::string& pbus_info, int32_t* ppci_ven,
                        int32_t* ppci_dev, int32_t* ppci_sub_ven, int32_t* ppci_sub_dev);

// Splits "major.minor.release" into three numbers; never fails (returns 0). Each
// field is the text between dots (after a third dot the rest is ignored), read as a
// decimal number: leading white space and a sign allowed, digits up to the first
// other character, none gives 0. Numbers beyond 4294967295 saturate there; a minus
// sign wraps as in C (-1 gives 4294967295).
int parseversions(const std::string& version, uint32_t* major, uint32_t* minor, uint32_t* release);
