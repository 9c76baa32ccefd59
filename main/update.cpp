#include "update.h"

#include <string>
#include <vector>

#include "error.h"
#include "flash.h"
#include "inventory.h"
#include "prompt.h"
#include "run_start.h"
#include "run_context.h"
#include "versions.h"

namespace {

// The outcome of the run once every adapter has been handled.
int32_t finish_run(const RunContext& ctx, int skipped_up_to_date, int32_t vendor_ports) {
  if (skipped_up_to_date == vendor_ports) return 1;
  if (ctx.outcome.flash_failed) {
    print_message("\nNIC firmware update completed with errors. \n");
    return 2;
  }
  if (ctx.outcome.flash_succeeded) print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
  return 0;
}

}  // namespace

int32_t fwupg(RunContext& ctx) {
  if (!start_flashing_run(ctx)) return 1;  // one flashing run per server, before anything is enumerated
  Inventory inv;
  const int32_t built = build_NIC_list(ctx, &inv);
  if (const int32_t st = interrupted_status(ctx)) return st;
  if (built == kRunFatal) return 1;
  if (built != 0) {
    ctx.results.note_failure(inventory_failure(built));
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    return built;
  }
  for (const nic_info& nic : inv.adapters)
    if (nic.flags & kNicInventoried) ctx.results.expect(nic);
  int skipped = 0;
  for (nic_info& nic : inv.adapters) {
    if (nic.offers.empty()) {
      ctx.results.decide(nic, Outcome::kNotOffered, "the catalogue offers no image for this adapter");
      continue;
    }
    Decision d = Decision::kAnswered;
    if (!ctx.outcome.no_more_selection) d = select_firmware(ctx, nic);
    else ctx.results.decide(nic, Outcome::kDeclined, "not asked after the answer c");
    if (const int32_t st = interrupted_status(ctx)) return st;
    if (ctx.outcome.cancelled) {
      print_message("\nFirmware upgrade cancelled by User \n");
      return 3;
    }
    if (d == Decision::kSkippedUpToDate) {
      ++skipped;
      continue;
    }
    do_update_firmware(ctx, nic, FlashSource::kInventory);
    if (const int32_t st = interrupted_status(ctx)) return st;
  }
  return finish_run(ctx, skipped, inv.vendor_ports);
}

Decision select_firmware(RunContext& ctx, nic_info& nic) {
  if (!(nic.flags & kNicInventoried)) return Decision::kAnswered;
  for (const Offer& o : nic.offers)
    if (o.image.value_or("").find("n/a") != std::string::npos)
      ctx.log.add(kTagWarning, strformat("Failed to get firmware image filename from %s\n", kCatalogueFile));
  bool skipped = false;
  switch (is_FW_needed(ctx, nic, &skipped)) {
    case kAnswerYes:
      nic.flags |= kNicSelected;
      break;
    case kAnswerCurrent:
      nic.flags |= kNicSelected;
      ctx.outcome.no_more_selection = true;
      break;
    case kAnswerInterrupted:
      nic.flags = 0;  // left as not reached: the run ends
      break;
    case kAnswerQuit:
      ctx.outcome.cancelled = true;
      nic.flags = 0;
      ctx.results.decide(nic, Outcome::kDeclined, "answered q: the run was cancelled");
      break;
    default:
      nic.flags = 0;
      if (offers_newer(nic)) ctx.results.decide(nic, Outcome::kDeclined, "answered n");
      else ctx.results.decide(nic, Outcome::kUpToDate, "no newer version is offered");
      break;
  }
  return skipped ? Decision::kSkippedUpToDate : Decision::kAnswered;
}

int is_FW_needed(RunContext& ctx, const nic_info& nic, bool* skipped) {
  const std::string question = fw_version_message();
  const std::string bus = nic.pbus_info.value_or("");
  std::vector<std::string> ver_buf;
  sort_fw(nic, &ver_buf);

  const bool newer = offers_newer(nic);
  if (newer)
    print_messagef(
        "Repository has New firmware version for interface %s.................Please flash the newer version\n",
        bus.c_str());
  print_messagef("\nCurrent Firmware Version is %s on %s \n", nic.installed.str().c_str(), bus.c_str());
  print_message("Repository has these firmware versions............");
  for (size_t r = 0; r < ver_buf.size(); ++r) print_messagef("[%zu] Image Version  %s\n", r + 1, ver_buf[r].c_str());

  if (newer) return nfwu_yesno(ctx, question, kAnswerYes, "y");

  ctx.log.add(kTagWarning, "*** WARNING *** - Installed firmware is the latest firmware\n");
  print_message(
      "Repository doesn't have newer firmware version, Installed firmware version is the latest "
      "one..........Please Quit the updation.\n");
  // Only the options decide: the outcome of earlier flashes must not make a silent run
  // flash an adapter that is already up to date.
  if ((ctx.options & kOptionBits) == kOptSilent) {
    *skipped = true;
    return kAnswerNo;
  }
  return nfwu_yesno(ctx, question, kAnswerNo, "n");
}
