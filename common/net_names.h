// The network interfaces of a PCI function, as /sys/class/net links show them.
#pragma once

#include <string>
#include <vector>

// The names of the interfaces under /sys/class/net whose link leads into the function
// `address` ("0000:03:00.0"), sorted; none when there are none or the directory cannot
// be read.
std::vector<std::string> net_interfaces_of(const std::string& address);

// The same under another directory of interface links (for tests).
std::vector<std::string> net_interfaces_at(const std::string& class_net, const std::string& address);
