#include "versions.h"

#include "globals.h"
#include "output.h"

std::string version_text(uint32_t maj, uint32_t min, uint32_t rel) { return strformat("%u.%u.%u", maj, min, rel); }

bool version_newer(uint32_t maj, uint32_t min, uint32_t rel, uint32_t omaj, uint32_t omin, uint32_t orel) {
  if (maj != omaj) return maj > omaj;
  if (min != omin) return min > omin;
  return rel > orel;
}

void sort_fw(int, std::vector<std::string>* ver_buf, std::vector<int>* order) {
  ver_buf->clear();
  if (order) order->clear();
}
