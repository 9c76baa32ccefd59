// Flash-tool query, sysfs PCI identifiers and the version parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The query command line for one PCI function: "./nic_fw/vxtflint -d <pif> q 2>&1"
// when `boot` (the Secure Boot probe result) is 0, "/usr/bin/flint -d <pif> q 2>&1"
// otherwise.
std::string query_command(int32_t boot, const std::string& pif);

// The longest query line kept: the rest of a longer line is read and dropped, its
// characters only counted.
constexpr size_t kMaxQueryLine = 64 * 1024;

// One value cut from a query output.
struct QueryValue {
  bool found = false;  // a line matched and had at least one character to copy
  std::string value;   // what was copied (only from the kept part of an over-long line)
  size_t length = 0;   // the value's whole length, characters of a dropped line part included
};

// Cuts the values of several patterns out of one query output as it streams past, by
// the rules of cut_query_value, keeping at most kMaxQueryLine bytes of each line. Of a
// longer line the dropped part's characters (up to its first NUL byte, the spaces and
// the final line feed aside) add to the length of a value cut from it; a pattern that
// matches only in the dropped part does not match.
class QueryCutter {
 public:
  explicit QueryCutter(std::vector<std::string> patterns);
  void feed(std::string_view bytes);
  void finish();  // the last line, when it had no line feed
  bool all_decided() const { return undecided_ == 0; }
  const std::vector<QueryValue>& values() const { return values_; }

 private:
  void end_line();

  std::vector<std::string> patterns_;
  std::vector<QueryValue> values_;
  std::vector<bool> decided_;
  size_t undecided_;
  std::string line_;        // the kept part of the current line
  size_t extra_ = 0;        // characters counted in its dropped part
  bool extra_ended_ = false;  // a NUL byte met in the dropped part
};

// Cuts the value after `pattern` out of one query output. The first line (of any
// length) that contains `pattern`, ignoring case, is taken; a NUL byte ends a line's
// text. From position strlen(pattern)+1 of that line (counted from the line start,
// not from the match) every character but the space is copied into *value, except a
// final line feed. Returns 0 when the line had at least one character there besides
// spaces (the line feed counts, so "PSID:   \n" yields "" with 0); 1 when no line
// matched or nothing was copied, *value then untouched.
int cut_query_value(const std::string& output, const char* pattern, std::string* value);

// The four sysfs identifiers of one function, read without a word on the console.
struct PciIds {
  int32_t ven = 0, dev = 0, sub_ven = 0, sub_dev = 0;
  bool ok = false;       // all four files were opened
  std::string failed;    // otherwise: the file that was not, and errno
  int err = 0;
};
PciIds read_pci_ids(const std::string& root, const std::string& tool_address);
// The error text get_pci_info writes for `ids` that are not ok (empty for an empty
// address).
std::string pci_ids_error(const PciIds& ids);
constexpr char kSysfsDevices[] = "/sys/bus/pci/devices";

// Reads "vendor", "device", "subsystem_vendor", "subsystem_device" (hexadecimal, an
// optional 0x) of function `tool_address` under /sys/bus/pci/devices. Returns 0 when all
// four files were opened, 1 otherwise: an empty address, or a file that cannot be
// opened ("ERROR: could not open ..." on stderr); the outputs are then untouched.
// A file without a hexadecimal number gives 0.
int32_t get_pci_info(const std::string& tool_address, int32_t* vendor_id, int32_t* device_id,
                     int32_t* subsystem_vendor_id, int32_t* subsystem_device_id);
// The same under another directory of function entries.
int32_t get_pci_info_at(const std::string& root, const std::string& tool_address, int32_t* vendor_id,
                        int32_t* device_id, int32_t* subsystem_vendor_id, int32_t* subsystem_device_id);

// Splits "major.minor.release" into three numbers; never fails (returns 0). Each
// field is the text between dots (after a third dot the rest is ignored), read as a
// decimal number: leading white space and a sign allowed, digits up to the first
// other character, none gives 0. Numbers beyond 4294967295 saturate there; a minus
// sign wraps as in C (-1 gives 4294967295).
int parse_versions(const std::string& version, uint32_t* major, uint32_t* minor, uint32_t* release);

// What a query that cannot be started writes to stderr (query_firmware_value, the inventory).
extern const char kQueryStartFailed[];
