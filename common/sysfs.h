// Facts about one PCI function read from sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The vendor id in /sys/bus/pci/devices/<address>/vendor; nothing when the function
// does not exist (or the file holds no number). Reports nothing on the console.
std::optional<int32_t> sysfs_vendor(const std::string& address);
