/*
 * Builds the adapter entries of a plan or JSON document from inventory records. inventory_facts
 * walks the inventory in order. It turns inventoried and uninventoried vendor functions into
 * PlannedAdapter entries and other functions into address and vendor-name pairs, and places a
 * device's unlisted functions right after it. fill_facts derives the ascending offers, the action,
 * and the image and version of the highest offer from a record's offers.
 */
#include "adapter_doc.h"

#include "inventory.h"
#include "report_writer.h"
#include "run_context.h"
#include "sysfs.h"
#include "versions.h"

namespace {

std::vector<Offer> ascending_offers(const AdapterRecord& nic) {
  std::vector<std::string> rows;
  std::vector<size_t> order;
  // offers_in_order yields indices into nic.offers, and the offers are copied in that order.
  offers_in_order(nic, &rows, &order);
  std::vector<Offer> out;
  for (size_t i : order) out.push_back(nic.offers[i]);
  return out;
}

PlannedAdapter inventory_adapter(const AdapterRecord& nic) {
  PlannedAdapter a;
  a.nic = nic;
  a.address = nic.tool_address.value_or("");
  a.interfaces = net_interfaces_of(a.address);
  // The model is the name of the first offer in catalogue order, or empty when there is none.
  a.model = nic.offers.empty() ? "" : nic.offers[0].name.value_or("");
  a.installed_known = true;
  fill_facts(a);
  return a;
}

// A vendor function that is not inventoried: a query that failed, or a second function.
PlannedAdapter uninventoried_adapter(const AdapterRecord& nic) {
  PlannedAdapter a;
  a.nic = nic;
  a.address = nic.tool_address.value_or("");
  a.interfaces = net_interfaces_of(a.address);
  a.installed_known = nic.reported_version.has_value();
  // A zero vendor id is taken to mean the PCI ids were not read.
  a.ids_known = nic.vendor_id != 0;
  return a;
}

}  // namespace

void fill_facts(PlannedAdapter& a) {
  a.offered = ascending_offers(a.nic);
  a.action = recommended_action(a.nic);
  // Both fields are reset first, so a record with no offers left keeps no earlier image or
  // version.
  a.image = a.target_version = std::nullopt;
  if (const std::optional<size_t> top = highest_offer(a.nic.offers)) {
    a.image = a.nic.offers[*top].image;
    a.target_version = a.nic.offers[*top].version.str();
  }
}

void inventory_facts(const Inventory& inv, PlanDoc* doc) {
  // One iterator over unlisted advances across the whole loop, so unlisted must follow the same
  // order as adapters; an entry that matches no address is never reached.
  auto unlisted = inv.unlisted.begin();
  for (size_t i = 0; i < inv.adapters.size(); ++i) {
    const AdapterRecord& nic = inv.adapters[i];
    if (nic.flags & kNicInventoried) doc->adapters.push_back(inventory_adapter(nic));
    else if (nic.query_failure || nic.second_function_of) doc->adapters.push_back(uninventoried_adapter(nic));
    else doc->other_functions.emplace_back(inv.addresses[i], inv.vendor_names[i]);
    // The other functions of its device follow it.
    for (; unlisted != inv.unlisted.end() && unlisted->record.second_function_of == inv.addresses[i]; ++unlisted) {
      // Unlisted vendor functions become adapter entries; the rest are listed only by address and
      // vendor name.
      if (unlisted->vendor) doc->adapters.push_back(uninventoried_adapter(unlisted->record));
      else doc->other_functions.emplace_back(unlisted->record.tool_address.value_or(""), unlisted->vendor_name);
    }
  }
}

std::vector<std::string> run_problems(const RunContext& ctx, const PlanDoc& doc) {
  std::vector<std::string> out;
  // The noted failure comes first, then each query failure in adapter order, then the catalogue
  // gaps.
  if (!ctx.results.failure().empty()) out.push_back(ctx.results.failure());
  for (const PlannedAdapter& a : doc.adapters)
    if (a.nic.query_failure) out.push_back(a.address + ": " + *a.nic.query_failure);
  for (const std::string& gap : ctx.results.gaps()) out.push_back(gap);
  return out;
}
