// Ordering of offered firmware versions. sort_fw is the one place that orders them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "%u.%u.%u"
std::string version_text(uint32_t maj, uint32_t min, uint32_t rel);

// True when maj.min.rel is greater than the other triple (field by field, unsigned).
bool version_newer(uint32_t maj, uint32_t min, uint32_t rel, uint32_t omaj, uint32_t omin, uint32_t orel);

// Fills `ver_buf` with the version texts of g_ninfo[uIdx]'s offered images (fw_count of
// them), ascending by (major, minor, release) compared as unsigned numbers; equal
// versions keep catalogue order. When `order` is given it receives the catalogue index
// of each row. The record itself is not reordered. An index outside g_ninfo gives
// empty tables.
void sort_fw(int uIdx, std::vector<std::string>* ver_buf, std::vector<int>* order = nullptr);
