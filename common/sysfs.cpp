#include "sysfs.h"

#include <cstdlib>
#include <fstream>

std::optional<int32_t> sysfs_vendor(const std::string& address) {
  if (address.empty() || address.find('/') != std::string::npos || address[0] == '.') return std::nullopt;
  std::ifstream in("/sys/bus/pci/devices/" + address + "/vendor");
  std::string word;
  if (!(in >> word)) return std::nullopt;
  char* end = nullptr;
  const long v = strtol(word.c_str(), &end, 16);
  if (end == word.c_str() || v < 0 || v > 0xFFFF) return std::nullopt;
  return static_cast<int32_t>(v);
}
