/*
 * Turns the output of a firmware query tool into values, and reads a device's PCI identifiers from
 * sysfs. Each pattern is matched without regard to case against one output line at a time, and the
 * first matching line decides it. cut_query_value does this over a whole captured text, and
 * QueryCutter does it over output fed piece by piece, keeping at most kMaxQueryLine bytes of the
 * current line. read_pci_ids gathers four hex numbers, which get_pci_info_at passes back through
 * out-parameters.
 */
#include "flash_query.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "error.h"
#include "process.h"
#include "text.h"

namespace {

bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

enum class LineCut { kNoMatch, kEmpty, kValue };

// Cuts the value out of one output line (with or without its line feed); `extra`
// characters of a dropped part of the line add to the value.
LineCut cut_line(std::string_view line, const std::string& pattern, size_t extra, std::string* value,
                 size_t* length = nullptr) {
  // What the line holds as text ends at its first NUL byte.
  const size_t end = std::min(line.find('\0'), line.size());
  // A NUL inside the kept part ends the text there, so bytes dropped past the limit lie beyond it
  // and no longer count.
  if (end < line.size()) extra = 0;
  const auto first = line.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(end);
  if (pattern.empty() || std::search(first, last, pattern.begin(), pattern.end(), same_letter) == last)
    return LineCut::kNoMatch;
  std::string cut;
  bool copied = extra > 0;
  // The value is read from index pattern length plus one, every space dropped: for pattern "FW
  // Version:" and line "FW Version:   16.35.2000\n" reading starts at index 12 and gives
  // "16.35.2000".
  for (size_t i = pattern.size() + 1; i < end; ++i) {
    if (line[i] == ' ') continue;
    copied = true;
    if (line[i] == '\n' && i + 1 == end) break;  // the line's own line feed
    cut.push_back(line[i]);
  }
  // With no non-space byte after that index and nothing dropped past the limit, the pattern is
  // found but empty.
  if (!copied) return LineCut::kEmpty;
  // The length counts dropped characters too, so a value cut at the line limit reports its full
  // size.
  if (length) *length = cut.size() + extra;
  *value = std::move(cut);
  return LineCut::kValue;
}

// Reads one hexadecimal number, as "%x" does: white space, an optional 0x.
int32_t read_hex_id(FILE* f) {
  std::string content;
  char buf[64];
  size_t n;
  while (content.size() < 256 && (n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  size_t i = 0;
  while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
  if (content.compare(i, 2, "0x") == 0 || content.compare(i, 2, "0X") == 0) i += 2;
  uint64_t v = 0;
  for (; i < content.size() && std::isxdigit(static_cast<unsigned char>(content[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(content[i])));
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Saturates at 32 bits, so an over-long number reads as 0xFFFFFFFF, which the final cast turns
    // into -1.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A decimal field as atoi reads it, into 32 unsigned bits (see parse_versions).
uint32_t field_number(const std::string& field) {
  size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  uint64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(field[i] - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  const uint32_t u = static_cast<uint32_t>(v);
  // A minus sign wraps within 32 bits: "-1" gives 0xFFFFFFFF.
  return negative ? 0u - u : u;
}

}  // namespace

std::string query_command(int32_t boot, const std::string& pif) {
  // Boot 0 runs the bundled vxtflint, any other value the system flint; stderr is merged into the
  // captured output.
  std::string cmd = boot == 0 ? "./nic_fw/vxtflint -d " : "/usr/bin/flint -d ";
  cmd += pif;
  cmd += " q 2>&1";
  return cmd;
}

int cut_query_value(const std::string& output, const char* pattern, std::string* value) {
  // A null pattern becomes empty, which cut_line never matches, so the result is then 1.
  const std::string pat = pattern ? pattern : "";
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t next = nl == std::string::npos ? output.size() : nl + 1;
    LineCut r = cut_line(std::string_view(output).substr(pos, next - pos), pat, 0, value);
    // The first matching line decides: 0 when it holds a value, 1 when it is empty.
    if (r != LineCut::kNoMatch) return r == LineCut::kValue ? 0 : 1;
    pos = next;
  }
  return 1;
}

const char kQueryStartFailed[] =
    "\n In popen for vxtflint fork(2) or pipe(2) calls fail, \t\t\t\t or cannot allocate memory. \n\n";

QueryCutter::QueryCutter(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)),
      values_(patterns_.size()),
      decided_(patterns_.size(), false),
      undecided_(patterns_.size()) {}

void QueryCutter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const size_t take = nl == std::string_view::npos ? bytes.size() : nl + 1;
    const std::string_view part = bytes.substr(0, take);
    // Bytes past kMaxQueryLine are not kept; only their non-space, non-newline bytes are counted
    // in extra_, up to a NUL.
    const size_t room = kMaxQueryLine - std::min(kMaxQueryLine, line_.size());
    line_.append(part.substr(0, room));
    for (size_t i = room; i < part.size() && !extra_ended_; ++i) {
      const char c = part[i];
      if (c == '\0') extra_ended_ = true;
      else if (c != ' ' && c != '\n') ++extra_;
    }
    bytes.remove_prefix(take);
    if (nl != std::string_view::npos) end_line();
  }
}

void QueryCutter::finish() {
  if (!line_.empty()) end_line();
}

void QueryCutter::end_line() {
  // A pattern is decided by the first line it matches and skipped afterwards; the loop stops once
  // undecided_ reaches zero.
  for (size_t k = 0; k < patterns_.size() && undecided_ > 0; ++k) {
    if (decided_[k]) continue;
    QueryValue& v = values_[k];
    const LineCut r = cut_line(line_, patterns_[k], extra_, &v.value, &v.length);
    if (r == LineCut::kNoMatch) continue;
    decided_[k] = true;
    --undecided_;
    v.found = r == LineCut::kValue;
  }
  line_.clear();
  extra_ = 0;
  extra_ended_ = false;
}

PciIds read_pci_ids(const std::string& root, const std::string& tool_address) {
  PciIds ids;
  // An empty address leaves failed empty, so pci_ids_error makes no text for it.
  if (tool_address.empty()) return ids;
  static const char* const kFiles[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
  int32_t* const out[4] = {&ids.ven, &ids.dev, &ids.sub_ven, &ids.sub_dev};
  int32_t got[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const std::string path = root + "/" + tool_address + "/" + kFiles[k];
    File f(fopen(path.c_str(), "r"));
    // The first file that cannot be opened stops the read, keeping its path and errno.
    if (!f) {
      ids.err = errno;
      ids.failed = path;
      return ids;
    }
    got[k] = read_hex_id(f.get());
  }
  // Results are stored only after all four files opened, so ids never holds a partial set.
  for (int k = 0; k < 4; ++k) *out[k] = got[k];
  ids.ok = true;
  return ids;
}

std::string pci_ids_error(const PciIds& ids) {
  if (ids.ok || ids.failed.empty()) return "";
  return error_inline(kHostError, strformat("could not open %s (errno=%d)", ids.failed.c_str(), ids.err), kHostUnit,
                      __LINE__);
}

int32_t get_pci_info(const std::string& tool_address, int32_t* vendor_id, int32_t* device_id,
                     int32_t* subsystem_vendor_id, int32_t* subsystem_device_id) {
  return get_pci_info_at(kSysfsDevices, tool_address, vendor_id, device_id, subsystem_vendor_id, subsystem_device_id);
}

int32_t get_pci_info_at(const std::string& root, const std::string& tool_address, int32_t* vendor_id,
                        int32_t* device_id, int32_t* subsystem_vendor_id, int32_t* subsystem_device_id) {
  const PciIds ids = read_pci_ids(root, tool_address);
  // On failure the out-parameters are left untouched.
  if (!ids.ok) {
    if (!ids.failed.empty()) write_error(pci_ids_error(ids));
    return 1;
  }
  *vendor_id = ids.ven;
  *device_id = ids.dev;
  *subsystem_vendor_id = ids.sub_ven;
  *subsystem_device_id = ids.sub_dev;
  return 0;
}

int parse_versions(const std::string& version, uint32_t* major, uint32_t* minor, uint32_t* release) {
  std::string fields[3];
  size_t field = 0;
  // Splits on dots into three fields; later fields are ignored and missing ones parse as 0:
  // "16.35" gives 16, 35, 0.
  for (char c : version) {
    if (c == '.') {
      if (++field < 3) fields[field].clear();
    } else if (field < 3) {
      fields[field].push_back(c);
    }
  }
  *major = field_number(fields[0]);
  *minor = field_number(fields[1]);
  *release = field_number(fields[2]);
  return 0;
}
