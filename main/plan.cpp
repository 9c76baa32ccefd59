#include "plan.h"

#include <algorithm>

#include "error.h"
#include "flash.h"
#include "image_lookup.h"
#include "inventory.h"
#include "json_output.h"
#include "sysfs.h"
#include "report_reader.h"
#include "report_writer.h"
#include "run_context.h"
#include "run_start.h"
#include "versions.h"

namespace {

std::vector<Offer> ascending_offers(const nic_info& nic) {
  std::vector<std::string> rows;
  std::vector<size_t> order;
  sort_fw(nic, &rows, &order);
  std::vector<Offer> out;
  for (size_t i : order) out.push_back(nic.offers[i]);
  return out;
}

// The facts every document shows, from the record's offers as they stand.
void fill_facts(PlannedAdapter& a) {
  a.offered = ascending_offers(a.nic);
  a.action = recommended_action(a.nic);
  if (const std::optional<size_t> top = highest_offer(a.nic.offers)) {
    a.image = a.nic.offers[*top].image;
    a.target_version = a.nic.offers[*top].version.str();
  }
}

PlannedAdapter inventory_adapter(const nic_info& nic) {
  PlannedAdapter a;
  a.nic = nic;
  a.address = nic.pbus_info.value_or("");
  a.interfaces = net_interfaces_of(a.address);
  a.model = nic.offers.empty() ? "" : nic.offers[0].name.value_or("");
  a.installed_known = true;
  fill_facts(a);
  return a;
}

// A vendor function that is not inventoried: a query that failed, or a second function.
PlannedAdapter uninventoried_adapter(const nic_info& nic) {
  PlannedAdapter a;
  a.nic = nic;
  a.address = nic.pbus_info.value_or("");
  a.interfaces = net_interfaces_of(a.address);
  a.installed_known = nic.pfirmware_ver.has_value();
  a.ids_known = nic.ven_id != 0;
  return a;
}

void verdict(PlannedAdapter& a, const char* plan, std::string reason, bool flashes) {
  a.plan = plan;
  a.reason = std::move(reason);
  if (!flashes) a.image = a.target_version = std::nullopt;
}

// What the update form (no option, -s, -s -f, -y) does with one inventoried adapter:
// the flash decision's refusal first, then the question or the silent rule.
void decide_update(const RunContext& ctx, PlannedAdapter& a) {
  const nic_info& nic = a.nic;
  if (nic.query_failure) return verdict(a, "refuse", *nic.query_failure, false);
  if (nic.second_function_of) return verdict(a, "skip", "second function of " + *nic.second_function_of, false);
  if (nic.offers.empty()) return verdict(a, "skip", "nothing offered", false);
  const FlashPlan p = plan_flash(nic, FlashSource::kInventory, ctx);
  if (p.kind == FlashPlan::Kind::kRefuse) return verdict(a, "refuse", p.reason, false);
  a.image = nic.offers[p.offer].image.value_or("");
  a.target_version = p.version.str();
  const bool newer = offers_newer(nic);
  if (!ctx.has(kOptSilent | kOptAssumeYes))
    return verdict(a, "ask",
                   strformat("default %s: flashes %s (%s)", newer ? "y" : "n", a.image->c_str(),
                             a.target_version->c_str()),
                   true);
  if (!newer && (ctx.options & kOptionBits) == kOptSilent) return verdict(a, "skip", "up to date", false);
  verdict(a, "flash", recommended_action(nic), true);
}

int32_t plan_inventory(RunContext& ctx, PlanDoc* doc) {
  Inventory inv;
  const int32_t built = build_NIC_list(ctx, &inv);
  if (built == kRunFatal || built == 2) {
    write_error("quillex: the adapter inventory failed; nothing was planned\n");
    return 2;
  }
  inventory_facts(inv, doc);
  for (PlannedAdapter& a : doc->adapters) decide_update(ctx, a);
  return 0;
}

PlannedAdapter report_adapter(const nic_info& rec, const std::string& psid) {
  PlannedAdapter a;
  a.nic = rec;
  if (!psid.empty()) a.nic.psid = psid;
  a.address = rec.pbus_info.value_or("");
  const std::string device_id = rec.pinterfacename.value_or("");
  if (!device_id.empty() && device_id != a.address) a.interfaces = {device_id};
  a.model = rec.product_id.value_or("");
  a.installed_known = (rec.flags & kNicInventoried) != 0;
  fill_facts(a);
  return a;
}

// What -u does with one report device, in the order it does it: the address, a later
// listing, this server's function, the catalogue, the report's action, the image, and
// the flash decision. Returns false when the catalogue cannot be opened.
bool decide_report(RunContext& ctx, PlannedAdapter& a, const std::string& psid) {
  nic_info& rec = a.nic;
  const bool selected = (rec.flags & kNicSelected) != 0;
  if (!is_pci_address(a.address)) {
    verdict(a, "refuse", report_device_refusal(rec).value_or(""), false);
    return true;
  }
  if (selected && rec.duplicate) {
    verdict(a, "skip", plan_flash(rec, FlashSource::kReport, ctx).reason, false);
    return true;
  }
  if (auto why = selected ? report_device_refusal(rec) : std::nullopt) {
    verdict(a, "refuse", *why, false);
    return true;
  }
  Offer offer;
  const ReportOffer found = find_report_offer(ctx, rec, psid, &rec.offers, &offer);
  if (found == ReportOffer::kFatal) return false;
  fill_facts(a);
  if (found == ReportOffer::kNone) verdict(a, "skip", "nothing offered", false);
  else if (found == ReportOffer::kImageLookupFailed)
    verdict(a, "refuse", "the image-lookup program gave no image for it", false);
  if (found != ReportOffer::kFound) return true;
  rec.offers = {offer};
  if (!selected) return verdict(a, "skip", "not asked by the report", false), true;
  if (!offer.image || offer.image->empty()) return verdict(a, "refuse", "no image file", false), true;
  const FlashPlan p = plan_flash(rec, FlashSource::kReport, ctx);
  if (p.kind == FlashPlan::Kind::kRefuse) return verdict(a, "refuse", p.reason, false), true;
  a.image = offer.image;
  a.target_version = p.version.str();
  verdict(a, "flash", recommended_action(rec), true);
  return true;
}

int32_t plan_report(RunContext& ctx, PlanDoc* doc) {
  ctx.silent_tool = true;
  std::vector<nic_info> records;
  std::vector<std::string> firmware_id;
  const int rc = load_discovery_report(ctx.report_path, &ctx.log, &records, &firmware_id);
  if (rc != kReportLoaded) {
    write_error(strformat("quillex: report %s could not be %s; nothing was planned\n",
                          escape_controls(ctx.report_path).c_str(), rc == kReportOpenFailed ? "opened" : "parsed"));
    return 2;
  }
  ctx.from_report = true;
  check_against_server(records);
  for (size_t i = 0; i < records.size(); ++i) {
    doc->adapters.push_back(report_adapter(records[i], firmware_id[i]));
    if (!decide_report(ctx, doc->adapters.back(), firmware_id[i])) {
      write_error("quillex: the firmware catalogue could not be opened; nothing was planned\n");
      return 2;
    }
  }
  return 0;
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : escape_controls(s); }

std::string block_text(const PlannedAdapter& a) {
  std::string ifs;
  for (const std::string& i : a.interfaces) ifs += (ifs.empty() ? "" : ",") + escape_controls(i);
  std::string out = or_dash(a.address) + "  " + or_dash(ifs) + "  " + or_dash(a.model) + "\n";
  out += "    installed  " + (a.installed_known ? a.nic.installed.str() : std::string("-")) + "\n";
  if (a.offered.empty()) {
    out += "    offered    nothing\n";
  } else {
    const Offer& top = a.offered.back();
    out += "    offered    " + top.version.str() + "  " + or_dash(top.image.value_or("")) + "\n";
  }
  out += "    plan       " + a.plan + ": " + escape_controls(a.reason) + "\n\n";
  return out;
}

}  // namespace

std::string plan_mode_name(int32_t options) {
  if (options & kOptUpdateReport) return "report";
  if ((options & kOptSilent) && (options & kOptForce)) return "silent-force";
  if (options & kOptSilent) return "silent";
  if (options & kOptAssumeYes) return "assume-yes";
  return "interactive";
}

void inventory_facts(const Inventory& inv, PlanDoc* doc) {
  auto unlisted = inv.unlisted.begin();
  for (size_t i = 0; i < inv.adapters.size(); ++i) {
    const nic_info& nic = inv.adapters[i];
    if (nic.flags & kNicInventoried) doc->adapters.push_back(inventory_adapter(nic));
    else if (nic.query_failure || nic.second_function_of) doc->adapters.push_back(uninventoried_adapter(nic));
    else doc->other_functions.emplace_back(inv.addresses[i], inv.vendor_names[i]);
    // The other functions of its device follow it.
    for (; unlisted != inv.unlisted.end() && unlisted->record.second_function_of == inv.addresses[i]; ++unlisted) {
      if (unlisted->vendor) doc->adapters.push_back(uninventoried_adapter(unlisted->record));
      else doc->other_functions.emplace_back(unlisted->record.pbus_info.value_or(""), unlisted->vendor_name);
    }
  }
}

std::vector<std::string> run_problems(const RunContext& ctx, const PlanDoc& doc) {
  std::vector<std::string> out;
  if (!ctx.results.failure().empty()) out.push_back(ctx.results.failure());
  for (const PlannedAdapter& a : doc.adapters)
    if (a.nic.query_failure) out.push_back(a.address + ": " + *a.nic.query_failure);
  for (const std::string& gap : ctx.results.gaps()) out.push_back(gap);
  return out;
}

int32_t make_plan(RunContext& ctx, bool json, std::string* out) {
  if (!start_reading_run(ctx)) return 1;
  PlanDoc doc;
  doc.mode = plan_mode_name(ctx.options);
  const int32_t st = ctx.has(kOptUpdateReport) ? plan_report(ctx, &doc) : plan_inventory(ctx, &doc);
  if (st != 0) return st;
  doc.problems = run_problems(ctx, doc);
  *out = json ? json_document(ctx, doc) : plan_text(doc);
  return 0;
}

std::string plan_text(const PlanDoc& doc) {
  // The table shows the inventoried adapters and the report's devices; the functions
  // that could not be inventoried are in the JSON document only.
  std::vector<const PlannedAdapter*> shown;
  for (const PlannedAdapter& a : doc.adapters)
    if (!a.nic.query_failure && !a.nic.second_function_of) shown.push_back(&a);
  std::string out = "Plan (mode: " + doc.mode + "); nothing is flashed.\n\n";
  if (shown.empty()) out += "No adapter to plan for.\n";
  std::string duplicates;
  for (const PlannedAdapter* a : shown)
    if (a->plan == "refuse") out += block_text(*a);
  for (const PlannedAdapter* p : shown) {
    const PlannedAdapter& a = *p;
    if (a.plan == "refuse") continue;
    if (a.plan == "skip" && a.reason == "duplicate") duplicates += or_dash(a.address) + "  skip: duplicate\n";
    else out += block_text(a);
  }
  return out + duplicates;
}
