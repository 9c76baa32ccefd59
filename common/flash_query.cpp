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

constexpr char kSysfsDevices[] = "/sys/bus/pci/devices";

bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

enum class LineCut { kNoMatch, kEmpty, kValue };

// Cuts the value out of one output line (with or without its line feed).
LineCut cut_line(const std::string& line, const std::string& pattern, std::string* value) {
  // What the line holds as text ends at its first NUL byte.
  const size_t end = std::min(line.find('\0'), line.size());
  const auto first = line.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(end);
  if (pattern.empty() || std::search(first, last, pattern.begin(), pattern.end(), same_letter) == last)
    return LineCut::kNoMatch;
  std::string cut;
  bool copied = false;
  for (size_t i = pattern.size() + 1; i < end; ++i) {
    if (line[i] == ' ') continue;
    copied = true;
    if (line[i] == '\n' && i + 1 == end) break;  // the line's own line feed
    cut.push_back(line[i]);
  }
  if (!copied) return LineCut::kEmpty;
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
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A decimal field as atoi reads it, into 32 unsigned bits (see parseversions).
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
  return negative ? 0u - u : u;
}

}  // namespace

std::string query_command(int32_t boot, const std::string& pif) {
  std::string cmd = boot == 0 ? "./nic_fw/vxtflint -d " : "/usr/bin/flint -d ";
  cmd += pif;
  cmd += " q 2>&1";
  return cmd;
}

int cut_query_value(const std::string& output, const char* pattern, std::string* value) {
  const std::string pat = pattern ? pattern : "";
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t next = nl == std::string::npos ? output.size() : nl + 1;
    LineCut r = cut_line(output.substr(pos, next - pos), pat, value);
    if (r != LineCut::kNoMatch) return r == LineCut::kValue ? 0 : 1;
    pos = next;
  }
  return 1;
}

int32_t get_firmware_info(int32_t boot, const std::string& pif, std::string* ppfw, const char* fw_match_pattern) {
  const std::string pat = fw_match_pattern ? fw_match_pattern : "";
  ShellPipe pipe(query_command(boot, pif));
  if (!pipe.ok()) {
    fputs("\n In popen for vxtflint fork(2) or pipe(2) calls fail, \t\t\t\t or cannot allocate memory. \n\n",
          stderr);
    return 1;
  }
  std::string line;
  LineCut r = LineCut::kNoMatch;
  while (r == LineCut::kNoMatch && pipe.read_line(&line)) r = cut_line(line, pat, ppfw);
  pipe.close();  // the tool's exit status says nothing the output does not
  return r == LineCut::kValue ? 0 : 1;
}

int32_t get_pci_info(const std::string& pbus_info, int32_t* ppci_ven, int32_t* ppci_dev,
                     int32_t* ppci_sub_ven, int32_t* ppci_sub_dev) {
  return get_pci_info_at(kSysfsDevices, pbus_info, ppci_ven, ppci_dev, ppci_sub_ven, ppci_sub_dev);
}

int32_t get_pci_info_at(const std::string& root, const std::string& pbus_info, int32_t* ppci_ven,
                        int32_t* ppci_dev, int32_t* ppci_sub_ven, int32_t* ppci_sub_dev) {
  if (pbus_info.empty()) return 1;
  static const char* const kFiles[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
  int32_t ids[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const std::string path = root + "/" + pbus_info + "/" + kFiles[k];
    File f(fopen(path.c_str(), "r"));
    if (!f) {
      const int err = errno;
      write_error(error_inline(kHostError, strformat("could not open %s (errno=%d)", path.c_str(), err), kHostUnit,
                               __LINE__));
      return 1;
    }
    ids[k] = read_hex_id(f.get());
  }
  *ppci_ven = ids[0];
  *ppci_dev = ids[1];
  *ppci_sub_ven = ids[2];
  *ppci_sub_dev = ids[3];
  return 0;
}

int parseversions(const std::string& version, uint32_t* major, uint32_t* minor, uint32_t* release) {
  std::string fields[3];
  size_t field = 0;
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
