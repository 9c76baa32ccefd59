// Facts about one PCI function read from sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The vendor id in /sys/bus/pci/devices/<address>/vendor; nothing when the function
// does not exist (or the file holds no number). Reports nothing on the console.
std::optional<int32_t> sysfs_vendor(const std::string& address);

// The network interfaces in /sys/class/net that belong to the function at `address`,
// sorted by name: those whose entry is a link naming the address (any letter case) in
// its name or target. Each is the last component of the link's target.
std::vector<std::string> net_interfaces_of(const std::string& address);
