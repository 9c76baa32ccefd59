// PCI enumeration of network-class functions through libpci.
#pragma once

#include <string>
#include <vector>

struct pci_filter;

// PCI functions listed per run; further functions are not listed (noted on stderr).
constexpr int kMaxFunctions = 100;

// Class codes listed: InfiniBand (serial bus), Ethernet, other network, InfiniBand.
extern const int class_code[4];

// Lists one function per PCI device (the lowest), of the four classes in
// `pmatch_pattern`, in ascending address order: address texts "%04x:%02x:%02x.%d" in
// `addresses`, vendor names from the PCI ID database (libpci's numeric form for unknown
// vendors) in `vendor_name`, the libpci vendor identifiers in `vendor_ids`; slot i of
// the three lists describes one function. At most kMaxFunctions functions are listed;
// the first one left out is named on stderr. libpci's default access method, ID
// database and error handler (which exits) apply: stdio streams are flushed first.
// Returns 0 when at least one function is listed, 1 otherwise ("NO Interface Found\n"
// on stdout).
//
// `siblings`, when given, receives the functions of the four classes that are not
// listed because a lower function of their device is, in address order, each with the
// address of that listed function.
struct SiblingFunction {
  std::string address;      // "%04x:%02x:%02x.%d"
  std::string vendor_name;  // as for a listed function
  int vendor_id = 0;
  std::string listed;       // the address of the listed function of its device
};
int get_interface_list(std::vector<std::string>* addresses, std::vector<std::string>* vendor_name,
                       std::vector<int>* vendor_ids, const int* pmatch_pattern, int* address_count,
                       std::vector<SiblingFunction>* siblings = nullptr);

// Parses "domain:bus:device.function" into the filter's domain, bus, slot and func.
// Each number is hexadecimal, read from the start of its field up to the first other
// character; an empty or "*" field leaves its filter field as it was. Returns nullptr
// on success, otherwise the message of the first failing step: "Invalid domain number"
// (first four characters, over 0xFF), "Invalid bus number" (up to two characters after the
// first colon, not past a colon; over 0xFF), "Invalid input. Either colon or dot missing!", "Invalid slot
// number" (between the last colon and the first dot, over 0x1F, or a dot before the
// last colon), "Invalid function number" (after the first dot, over 7). Fields parsed
// before a failure stay stored.
const char* pci_filter_parse_pciid(pci_filter* f, const char* str);

// Orders two address texts, ignoring case (negative, zero, positive).
int compare_pci_ids(const std::string& a, const std::string& b);

// The PCI device of a function's address, letters in lower case: "0000:03:00.1" ->
// "0000:03:00" (the text up to its last '.'; the whole text when it has none). The
// functions of one device share its flash.
std::string pci_device_of(const std::string& address);
