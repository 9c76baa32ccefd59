#include "versions.h"

#include <algorithm>
#include <tuple>

#include "globals.h"
#include "output.h"

std::string version_text(uint32_t maj, uint32_t min, uint32_t rel) { return strformat("%u.%u.%u", maj, min, rel); }

bool version_newer(uint32_t maj, uint32_t min, uint32_t rel, uint32_t omaj, uint32_t omin, uint32_t orel) {
  return std::tie(maj, min, rel) > std::tie(omaj, omin, orel);
}

void sort_fw(int uIdx, std::vector<std::string>* ver_buf, std::vector<int>* order) {
  ver_buf->clear();
  std::vector<int> rows;
  if (uIdx >= 0 && static_cast<size_t>(uIdx) < g_ninfo.size()) {
    const nic_info& nic = g_ninfo[static_cast<size_t>(uIdx)];
    const int n = std::clamp(nic.fw_count, 0, kMaxImages);
    for (int i = 0; i < n; ++i) rows.push_back(i);
    std::stable_sort(rows.begin(), rows.end(), [&nic](int a, int b) {
      return version_newer(nic.uFwROMmaj[b], nic.uFwROMmin[b], nic.uFwROMrel[b],
                           nic.uFwROMmaj[a], nic.uFwROMmin[a], nic.uFwROMrel[a]);
    });
    for (int i : rows) ver_buf->push_back(version_text(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]));
  }
  if (order) *order = std::move(rows);
}
