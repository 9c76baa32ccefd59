/*
 * Reads facts about a PCI function from sysfs: its vendor id from the vendor file, and the network
 * interfaces whose /sys/class/net link mentions the function's address.
 */
#include "sysfs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::optional<int32_t> sysfs_vendor(const std::string& address) {
  // Rejecting '/' and a leading '.' keeps the address to one entry directly under
  // /sys/bus/pci/devices, so it can never name '.', '..' or a deeper path.
  if (address.empty() || address.find('/') != std::string::npos || address[0] == '.') return std::nullopt;
  std::ifstream in("/sys/bus/pci/devices/" + address + "/vendor");
  std::string word;
  if (!(in >> word)) return std::nullopt;
  char* end = nullptr;
  const long v = strtol(word.c_str(), &end, 16);
  // Base 16 lets strtol take the file's "0x" prefix; no digits read, or a value outside 0..0xFFFF,
  // gives nothing.
  if (end == word.c_str() || v < 0 || v > 0xFFFF) return std::nullopt;
  return static_cast<int32_t>(v);
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<std::string> net_interfaces_of(const std::string& address) {
  const std::string needle = lower(address);
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    if (!entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    // The test is a lower-case substring search on "name -> target", so the address counts in
    // either part.
    if (ec || lower(name + " -> " + target).find(needle) == std::string::npos) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> result;
  for (const std::string& name : names) {
    // The link is read again after sorting, and the name returned is the last component of its
    // target, not the entry's own name.
    const std::string target = fs::read_symlink("/sys/class/net/" + name, ec).string();
    const std::string last = target.substr(target.find_last_of('/') + 1);
    if (!ec && !last.empty()) result.push_back(last);
  }
  return result;
}
