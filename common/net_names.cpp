/*
 * Finds the interfaces of one PCI function by reading each entry of a class-net directory as a
 * symlink. It keeps the names whose link target contains "/<address>/net/" and ends with the
 * entry's own name, skips entries that cannot be read as links, and sorts what is left.
 */
#include "net_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<std::string> net_interfaces_at(const std::string& class_net, const std::string& address) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (address.empty()) return names;
  // The slash on each side makes the address match only as a whole path component.
  const std::string part = "/" + address + "/net/";
  std::error_code ec;
  for (fs::directory_iterator it(class_net, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(it->path(), lec);
    if (lec) continue;
    const std::string t = target.string();
    const std::string name = it->path().filename().string();
    if (t.find(part) != std::string::npos && t.size() >= name.size() &&
        t.compare(t.size() - name.size(), name.size(), name) == 0)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> net_interfaces_of(const std::string& address) {
  return net_interfaces_at("/sys/class/net", address);
}
