/*
 * Builds the --plan view: the adapters come from the inventory or from the -u discovery report,
 * each gets the decision a real run would make, and print_decision turns it into a plan word, a
 * reason and the target image. make_plan picks the source from the option bits and adds the
 * unfinished flashes and run problems. With --parallel it also adds the burn waves, then renders
 * the PlanDoc as JSON or as plan_text's table. Nothing is flashed or asked.
 */
#include "plan.h"

#include "catalogue.h"
#include "error.h"
#include "flash.h"
#include "flash_history.h"
#include "inventory.h"
#include "json_output.h"
#include "options.h"
#include "report_reader.h"
#include "run_context.h"
#include "run_start.h"
#include "text.h"

namespace {

// The short text of a skip or refusal.
std::string short_reason(const FlashDecision& d) {
  // Any rule not listed shows the decision's own reason text.
  switch (d.rule) {
    case Rule::kNothingOffered: return "nothing offered";
    case Rule::kSilentUpToDate: return "up to date";
    case Rule::kLaterListing: return "duplicate";
    case Rule::kNotAskedByReport: return "not asked by the report";
    case Rule::kNotReached: return "not reached: an earlier device stops the run";
    case Rule::kNoImageFile: return "no image file";
    case Rule::kImageLookupFailed: return "the image-lookup program gave no image for it";
    default: return d.reason;
  }
}

// The plan of the inventory: 0, or 2 when the inventory failed. When no query succeeded
// (*looked false) the decisions are made all the same: each function is refused for its
// failed query.
int32_t plan_inventory(RunContext& ctx, PlanDoc* doc, bool* looked) {
  Inventory inv;
  const InventoryResult built = build_inventory(ctx, &inv);
  *looked = built != InventoryResult::kNoVersionOrPsid;
  if (built == InventoryResult::kFatal || built == InventoryResult::kNoVersionOrPsid)
    write_error("quillex: the adapter inventory failed; nothing was planned\n");
  if (built == InventoryResult::kFatal) return 2;
  inventory_facts(inv, doc);
  const FlashSettings settings = flash_settings(ctx);
  for (PlannedAdapter& a : doc->adapters)
    print_decision(a, decide_flash(a.nic, FlashSource::kInventory, settings, AdapterFacts{}));
  return *looked ? 0 : 2;
}

PlannedAdapter report_adapter(const AdapterRecord& rec, const std::string& psid) {
  PlannedAdapter a;
  a.nic = rec;
  // A non-empty firmware id from the report replaces the record's psid.
  if (!psid.empty()) a.nic.psid = psid;
  a.address = rec.tool_address.value_or("");
  const std::string device_id = rec.address.value_or("");
  // The report's device id is listed as an interface only when it differs from the tool address.
  if (!device_id.empty() && device_id != a.address) a.interfaces = {device_id};
  a.model = rec.report_model.value_or("");
  a.installed_known = (rec.flags & kNicInventoried) != 0;
  fill_facts(a);
  return a;
}

int32_t plan_report(RunContext& ctx, PlanDoc* doc) {
  ctx.silent_tool = true;
  std::vector<AdapterRecord> records;
  std::vector<std::string> firmware_id;
  const ReportLoad rc = load_discovery_report(ctx.report_path, &ctx.log, &records, &firmware_id);
  if (rc != ReportLoad::kLoaded) {
    write_error(strformat("quillex: report %s could not be %s; nothing was planned\n",
                          escape_controls(ctx.report_path).c_str(),
                          rc == ReportLoad::kOpenFailed ? "opened" : "parsed"));
    return 2;
  }
  std::vector<AdapterFacts> facts = report_facts(records);
  Catalogue catalogue(kCatalogueFile);
  prepare_catalogue(catalogue, records, firmware_id);
  bool stopped = false;
  for (size_t i = 0; i < records.size(); ++i) {
    PlannedAdapter a = report_adapter(records[i], firmware_id[i]);
    // Each device learns whether an earlier one stopped the run; once one does, every later device
    // is decided with run_stopped set.
    facts[i].run_stopped = stopped;
    const std::optional<FlashDecision> d = decide_report_device(ctx, catalogue, a.nic, firmware_id[i], facts[i]);
    // No decision means the catalogue failed, and make_plan then returns 2 with no document,
    // dropping the devices planned so far.
    if (!d) {
      write_error("quillex: the firmware catalogue could not be opened; nothing was planned\n");
      return 2;
    }
    // Offers taken from the report replace the record's offers, and the facts are refilled before
    // the decision is printed.
    if (facts[i].offers) {
      a.nic.offers = *facts[i].offers;
      fill_facts(a);
    }
    print_decision(a, *d);
    stopped = stopped || d->stops_run;
    doc->adapters.push_back(std::move(a));
  }
  return 0;
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : escape_controls(s); }

std::string block_text(const PlannedAdapter& a) {
  std::string ifs;
  for (const std::string& i : a.interfaces) ifs += (ifs.empty() ? "" : ",") + escape_controls(i);
  std::string out = or_dash(a.address) + "  " + or_dash(ifs) + "  " + or_dash(a.model) + "\n";
  // The installed version is shown only when the inventory actually read it, otherwise "-".
  out += "    installed  " + (a.installed_known ? a.nic.installed.str() : std::string("-")) + "\n";
  if (a.offered.empty()) {
    out += "    offered    nothing\n";
  } else {
    // Only the last entry of offered is shown.
    const Offer& top = a.offered.back();
    out += "    offered    " + top.version.str() + "  " + or_dash(top.image.value_or("")) + "\n";
  }
  out += "    plan       " + a.plan + ": " + escape_controls(a.reason) + "\n\n";
  return out;
}

// The flashes in the waves of burns that --parallel N makes of them.
void plan_waves(int parallel, PlanDoc* doc) {
  doc->parallel = parallel;
  std::vector<std::string> flashes;
  for (const PlannedAdapter& a : doc->adapters)
    if (a.plan == "flash") flashes.push_back(a.address);
  for (const std::vector<size_t>& wave : burn_waves(flashes, parallel)) {
    std::vector<std::string> addresses;
    // burn_waves gives positions in flashes, which are mapped back to addresses here.
    for (size_t i : wave) addresses.push_back(flashes[i]);
    doc->waves.push_back(std::move(addresses));
  }
}

}  // namespace

void print_decision(PlannedAdapter& a, const FlashDecision& d) {
  // The image and target are cleared first, so a refused or skipped adapter carries none from an
  // earlier decision.
  a.image = a.target_version = std::nullopt;
  // A question whose rule is not kFlash is shown as a refusal, because a yes would be refused.
  const bool refused = d.verdict == Verdict::kRefuse || (d.verdict == Verdict::kAsk && d.rule != Rule::kFlash);
  if (refused) {
    a.plan = "refuse";
    a.reason = short_reason(d);
    return;
  }
  if (d.verdict == Verdict::kSkip) {
    a.plan = "skip";
    a.reason = short_reason(d);
    return;
  }
  // Reached only for kFlash, or for an ask whose rule is kFlash; d.burn is dereferenced without a
  // check.
  const BurnPlan& b = *d.burn;
  a.image = b.chosen.image;
  a.target_version = b.chosen.version.str();
  if (d.verdict == Verdict::kFlash) {
    a.plan = "flash";
    a.reason = flash_kind_name(b.kind);
    return;
  }
  a.plan = "ask";
  // For example, a default of yes with image fw.bin at 1.2.3 gives "default y: flashes fw.bin
  // (1.2.3)".
  a.reason = strformat("default %s: flashes %s (%s)", d.default_yes ? "y" : "n", b.chosen.image.value_or("").c_str(),
                       a.target_version->c_str());
}

int32_t make_plan(RunContext& ctx, bool json, std::string* out) {
  if (!start_reading_run(ctx)) return 1;
  PlanDoc doc;
  // mode is always set here, so the JSON document carries mode and each adapter's plan and reason.
  doc.mode = update_form_name(ctx.options);
  doc.unfinished = find_unfinished_flashes(ctx);
  bool looked = true;
  const int32_t st = ctx.has(kOptUpdateReport) ? plan_report(ctx, &doc) : plan_inventory(ctx, &doc, &looked);
  // A JSON plan that could not look still shows each function and why.
  if (st != 0 && (looked || !json)) return st;
  doc.problems = run_problems(ctx, doc);
  // Waves are computed before either rendering, so the text and the JSON show the same waves.
  if (ctx.parallel != 0) plan_waves(ctx.parallel, &doc);
  if (st != 0) {
    *out = json_document(ctx, doc);
    return st;
  }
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
  for (const UnfinishedFlash& u : doc.unfinished) out += "Unfinished: " + unfinished_sentence(u) + "\n\n";
  if (shown.empty()) out += "No adapter to plan for.\n";
  std::string duplicates;
  // All refusals are printed first, in inventory order.
  for (const PlannedAdapter* a : shown)
    if (a->plan == "refuse") out += block_text(*a);
  for (const PlannedAdapter* p : shown) {
    const PlannedAdapter& a = *p;
    if (a.plan == "refuse") continue;
    // Duplicates are gathered and printed as one line each after every other block.
    if (a.plan == "skip" && a.reason == "duplicate") duplicates += or_dash(a.address) + "  skip: duplicate\n";
    else out += block_text(a);
  }
  out += duplicates;
  if (doc.parallel == 0) return out;
  // Blocks already end in a blank line, but duplicate lines do not, so exactly one blank line
  // comes before the waves.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\n\n") != 0) out += "\n";
  out += "Burns side by side (--parallel " + std::to_string(doc.parallel) + "), wave after wave:\n";
  // With --parallel and nothing to flash, the section still appears and reads "none".
  if (doc.waves.empty()) out += "    none\n";
  for (size_t w = 0; w < doc.waves.size(); ++w) {
    out += "    wave " + std::to_string(w + 1) + " ";
    for (const std::string& address : doc.waves[w]) out += " " + or_dash(address);
    out += "\n";
  }
  return out;
}
