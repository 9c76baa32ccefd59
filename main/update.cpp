/*
 * Runs the update mode. After the exclusive lock is taken and the inventory is built, each adapter
 * gets a flash decision and possibly an operator question. It is then burned at once, or queued
 * when --parallel is above 1 and the decision burns, with queued burns carried out after every
 * decision. Decisions share one AdapterFacts value, so a decision that closes the selection
 * affects the adapters after it. Exit statuses include 0 (success), 1 (every port already up to
 * date, or the start failed), 2 (a flash failed), 3 (cancelled), and those of an interrupt or an
 * inventory failure.
 */
#include "update.h"

#include <string>
#include <vector>

#include "catalogue.h"
#include "flash.h"
#include "inventory.h"
#include "output.h"
#include "prompt.h"
#include "run_context.h"
#include "run_start.h"
#include "text.h"
#include "versions.h"

namespace {

// The outcome of the run once every adapter has been handled.
int32_t finish_run(const RunContext& ctx, int skipped_up_to_date, int32_t vendor_ports) {
  // Every vendor port skipped as silently up to date gives 1, checked before any flash failure.
  // For example, 4 ports with 4 skipped gives 1.
  if (skipped_up_to_date == vendor_ports) return 1;
  if (ctx.outcome.flash_failed) {
    print_message("\nNIC firmware update completed with errors. \n");
    return 2;
  }
  if (ctx.outcome.flash_succeeded) print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
  return 0;
}

// The question of a kAsk decision, and what the answer leads to.
FlashDecision ask(RunContext& ctx, const FlashDecision& d) {
  // The default answer follows default_yes, and settle_answer turns the answer into the final
  // decision.
  const Answer answer = d.default_yes ? ask_yes_no(ctx, fw_version_message(), Answer::kYes, "y")
                                      : ask_yes_no(ctx, fw_version_message(), Answer::kNo, "n");
  return settle_answer(d, answer);
}

}  // namespace

int32_t run_update(RunContext& ctx) {
  if (!start_flashing_run(ctx)) return 1;  // one flashing run per server, before anything is enumerated
  Inventory inv;
  const InventoryResult built = build_inventory(ctx, &inv);
  // An interrupt during enumeration takes precedence over the inventory's own result.
  if (const int32_t st = interrupted_status(ctx)) return st;
  if (built == InventoryResult::kFatal) return 1;
  if (built != InventoryResult::kAdapters) {
    ctx.results.note_failure(inventory_failure(built));
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    return inventory_status(built);
  }
  // Every adapter the run judges, and every function it could not (a failed query).
  for (const AdapterRecord& nic : inv.adapters)
    if ((nic.flags & kNicInventoried) || nic.query_failure) ctx.results.expect(nic);
  const FlashSettings settings = flash_settings(ctx);
  AdapterFacts facts;
  int skipped = 0;
  std::vector<PendingBurn> pending;  // --parallel N: the burns, once every decision is taken
  for (AdapterRecord& nic : inv.adapters) {
    FlashDecision d = decide_flash(nic, FlashSource::kInventory, settings, facts);
    if (d.shows_offers) show_offers(ctx, nic, d);
    if (d.verdict == Verdict::kAsk) {
      d = ask(ctx, d);
      if (const int32_t st = interrupted_status(ctx)) return st;  // interrupted at the question
    }
    // Queued burns and RunResults both hold pointers into inv.adapters. That vector is not resized
    // in this loop, so those pointers stay valid until carry_out_burns.
    if (ctx.parallel > 1 && decision_burns(d)) pending.push_back(PendingBurn{&nic, d});
    else carry_out(ctx, nic, d);
    // A cancellation returns at once, and any burns still queued in pending are not carried out.
    if (d.cancels_run) {
      print_message("\nFirmware upgrade cancelled by User \n");
      ctx.outcome.cancelled = true;
      return 3;
    }
    // Once closed, the selection stays closed for every remaining adapter.
    facts.selection_closed = facts.selection_closed || d.closes_selection;
    // Only kSilentUpToDate decisions count toward the status-1 comparison in finish_run.
    if (d.rule == Rule::kSilentUpToDate) ++skipped;
    if (const int32_t st = interrupted_status(ctx)) return st;
  }
  if (!pending.empty()) {
    carry_out_burns(ctx, pending, ctx.parallel);
    if (const int32_t st = interrupted_status(ctx)) return st;
  }
  return finish_run(ctx, skipped, inv.vendor_ports);
}

void show_offers(RunContext& ctx, const AdapterRecord& nic, const FlashDecision& d) {
  for (const Offer& o : nic.offers)
    if (o.image.value_or("").find("n/a") != std::string::npos)
      ctx.log.add(kTagWarning, strformat("Failed to get firmware image filename from %s\n", kCatalogueFile));
  const std::string bus = nic.tool_address.value_or("");
  std::vector<std::string> ver_buf;
  offers_in_order(nic, &ver_buf);

  // Offers count as newer only when the decision would burn an upgrade. Otherwise the listing is
  // followed by the warning that the installed version is the latest.
  const bool newer = d.burn && d.burn->kind == FlashKind::kUpgrade;
  if (newer)
    print_messagef(
        "Repository has New firmware version for interface %s.................Please flash the newer version\n",
        bus.c_str());
  print_messagef("\nCurrent Firmware Version is %s on %s \n", nic.installed.str().c_str(), bus.c_str());
  print_message("Repository has these firmware versions............");
  for (size_t r = 0; r < ver_buf.size(); ++r) print_messagef("[%zu] Image Version  %s\n", r + 1, ver_buf[r].c_str());
  if (newer) return;
  ctx.log.add(kTagWarning, "*** WARNING *** - Installed firmware is the latest firmware\n");
  print_message(
      "Repository doesn't have newer firmware version, Installed firmware version is the latest "
      "one..........Please Quit the updation.\n");
}
