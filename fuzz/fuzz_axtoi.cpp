// The hexadecimal identifier conversion of report values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int32_t v = parse_hex_id(text.c_str());
  if (v < 0 || v > 0xFFFF) abort();
  return 0;
}
