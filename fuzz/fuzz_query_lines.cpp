// Cutting values out of the flash tool's query output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flash_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output(reinterpret_cast<const char*>(data), size);
  for (const char* pattern : {"FW Version", "PSID", "Base MAC"}) {
    std::string value;
    cut_query_value(output, pattern, &value);
  }
  return 0;
}
