// Helpers shared by the files of the simulated-server harness.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim::detail {

void write_text(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string read_text(const std::string& path);  // "" if missing

}  // namespace sim::detail
