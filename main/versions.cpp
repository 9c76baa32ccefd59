/*
 * Orders an adapter's firmware offers by version: Version prints and parses the three numbers, and
 * the helpers sort, pick and compare offers only through Version's ordering operators.
 */
#include "versions.h"

#include <algorithm>

#include "flash_query.h"
#include "text.h"

std::string Version::str() const { return strformat("%u.%u.%u", major, minor, release); }

Version Version::parse(const std::string& text) {
  Version v;
  parse_versions(text, &v.major, &v.minor, &v.release);
  return v;
}

void offers_in_order(const AdapterRecord& nic, std::vector<std::string>* ver_buf, std::vector<size_t>* order) {
  std::vector<size_t> rows(nic.offers.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  // Indices are sorted rather than offers so `order` can map rows back; stable_sort keeps equal
  // versions in catalogue order, e.g. 2.0.0, 1.5.0, 2.0.0 gives rows 1, 0, 2.
  std::stable_sort(rows.begin(), rows.end(),
                   [&nic](size_t a, size_t b) { return nic.offers[a].version < nic.offers[b].version; });
  ver_buf->clear();
  for (size_t i : rows) ver_buf->push_back(nic.offers[i].version.str());
  if (order) *order = std::move(rows);
}

std::optional<size_t> highest_offer(const std::vector<Offer>& offers) {
  if (offers.empty()) return std::nullopt;
  size_t best = 0;
  // Strict > keeps the earlier index when versions are equal.
  for (size_t i = 1; i < offers.size(); ++i)
    if (offers[i].version > offers[best].version) best = i;
  return best;
}

bool offers_newer(const AdapterRecord& nic) {
  return std::any_of(nic.offers.begin(), nic.offers.end(), [&nic](const Offer& o) { return o.version > nic.installed; });
}
