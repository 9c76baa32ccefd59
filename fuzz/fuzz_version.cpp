// The version parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "adapter.h"
#include "flash_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t maj = 0, min = 0, rel = 0;
  parse_versions(text, &maj, &min, &rel);
  const Version v = Version::parse(text);
  if (v != Version{maj, min, rel}) abort();
  if (Version::parse(v.str()) != v) abort();  // the printed form reads back the same
  return 0;
}
