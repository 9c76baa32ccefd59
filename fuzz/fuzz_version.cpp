// The version parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flash_query.h"
#include "versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t maj = 0, min = 0, rel = 0;
  parseversions(text, &maj, &min, &rel);
  (void)version_text(maj, min, rel);
  return 0;
}
