// Ordering of offered firmware versions: the one place that orders them, picks the
// highest and tells whether any is newer than what is installed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "adapter.h"

// The version texts of the adapter's offers, ascending by version; equal versions keep
// catalogue order. When `order` is given it receives the offer index of each row.
void offers_in_order(const AdapterRecord& nic, std::vector<std::string>* ver_buf, std::vector<size_t>* order = nullptr);

// The index of the offer to flash: the highest version, the first in catalogue order
// among equals. Nothing when there is no offer.
std::optional<size_t> highest_offer(const std::vector<Offer>& offers);

// True when any offer is newer than the installed version.
bool offers_newer(const AdapterRecord& nic);
