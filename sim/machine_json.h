// A simulated machine described in JSON (the files of quillex-sim; sim/README.md lists
// the keys). Unknown keys and wrong types are errors, so a typo never goes unnoticed.
#pragma once

#include <map>
#include <string>

#include "sim.h"

namespace sim {

struct MachineFile {
  Machine machine;
  std::map<std::string, std::string> files;  // package-relative path -> content ("files")
};

// Throws std::runtime_error naming the offending key.
MachineFile machine_from_json(const std::string& text);

}  // namespace sim
