#include "flash.h"

#include <cstring>

#include "run_context.h"
#include "signals.h"
#include "versions.h"

namespace {

constexpr char kScratchTemplate[] = "/tmp/dataXXXXXX";
constexpr char kImageDir[] = "./nic_fw/";

// Inventory records only: what is logged before the flash, and the MAC in its flashed form.
void announce_flash(RunContext& ctx, nic_info& nic, const FlashPlan& plan) {
  if (!ctx.outcome.long_flash_noticed) {
    ctx.outcome.long_flash_noticed = true;
    ctx.log.add(kTagInfo, "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  }
  const std::string mac = nic.pcurrent_mac.value_or("");
  ctx.log.add(kTagInfo, strformat("\nSelecting %s MAC: %-12s \n", nic.offers[plan.offer].name.value_or("").c_str(),
                                  mac.c_str()));
  nic.pcurrent_mac = format_mac(mac);
}

// The failure path: outcome, search for "PSID Mismatch" in the tool's output kept at
// `output_path` (none when empty), log line.
int record_failure(RunContext& ctx, const std::string& output_path, const std::string& command_text) {
  ctx.outcome.flash_failed = true;
  int rc = 1;
  if (!output_path.empty()) rc = do_command("grep -i \"PSID Mismatch\" " + output_path + " > /dev/null");
  if (rc == 0)
    ctx.log.add(kTagError, "Fimware upgrade on this device is not supported\n " + command_text + "\n");
  else
    ctx.log.add(kTagError, "Upgrade failed\n " + command_text + "\n");
  return rc;
}

// Runs the burn of `plan` with interrupts held back, and records its outcome.
int burn(RunContext& ctx, nic_info& nic, const FlashPlan& plan) {
  const std::string bus = nic.pbus_info.value_or("");
  InterruptHold hold;  // until the outcome is logged, an interrupt does not end the run
  TempFile scratch(kScratchTemplate);
  const ChildResult r = run_program(plan.program, plan.argv, scratch.ok() ? scratch.fd() : -1);
  int rc = 0;
  if (!burn_succeeded(r)) {
    rc = record_failure(ctx, scratch.ok() ? scratch.path() : "", plan.command_text);
  } else {
    ctx.outcome.flash_succeeded = true;
    print_messagef("Firmware Flashed:\tSUCCESS  for interface %s\n\n", bus.c_str());
    ctx.log.add(kTagInfo, strformat("MAC %-12s Upgrade SUCCESS\n", nic.pcurrent_mac.value_or("").c_str()));
  }
  scratch.remove_now();
  return rc;
}

}  // namespace

FlashPlan plan_flash(const nic_info& nic, FlashSource, const RunContext& ctx) {
  FlashPlan plan;
  const std::optional<size_t> offer = highest_offer(nic.offers);
  if (!offer) return plan;
  plan.offer = *offer;
  plan.version = nic.offers[*offer].version;
  plan.image_path = kImageDir + nic.offers[*offer].image.value_or("");
  plan.program = burn_program(ctx.system_tool);
  plan.argv = burn_argv(ctx.system_tool, ctx.silent_tool, nic.pbus_info.value_or(""), plan.image_path);
  plan.command_text = burn_command_text(plan.program, plan.argv);
  if (plan.image_path.size() > kMaxImagePath) {
    plan.kind = FlashPlan::Kind::kRefuse;
    plan.reason = strformat("image file name too long (%zu characters)", plan.image_path.size());
    plan.refusal = strformat("Image file name too long (%zu characters), not flashed\n", plan.image_path.size());
    return plan;
  }
  plan.kind = FlashPlan::Kind::kFlash;
  return plan;
}

const char* burn_program(bool system_tool) { return system_tool ? "/usr/bin/flint" : "./nic_fw/vxtflint"; }

std::vector<std::string> burn_argv(bool system_tool, bool silent, const std::string& bdf,
                                   const std::string& image) {
  std::vector<std::string> argv{system_tool ? "flint" : "vxtflint"};
  if (silent) argv.push_back("-s");
  argv.insert(argv.end(), {"-y", "-d", bdf, "-i", image, "b"});
  return argv;
}

std::string burn_command_text(const std::string& program, const std::vector<std::string>& argv) {
  std::string text = program;
  for (size_t i = 1; i < argv.size(); ++i) text += " " + argv[i];
  return text;
}

bool burn_succeeded(const ChildResult& r) { return r.started && r.exited && r.exit_status == 0; }

int do_update_firmware(RunContext& ctx, nic_info& nic, FlashSource source) {
  if (!(nic.flags & kNicSelected)) return 0;
  const FlashPlan plan = plan_flash(nic, source, ctx);
  if (plan.kind == FlashPlan::Kind::kNothing) return 0;
  if (source == FlashSource::kInventory) announce_flash(ctx, nic, plan);
  if (plan.kind == FlashPlan::Kind::kRefuse) {
    ctx.log.add(kTagError, plan.refusal);
    return record_failure(ctx, "", plan.command_text);
  }
  return burn(ctx, nic, plan);
}

int32_t interrupted_status(RunContext& ctx) {
  const int sig = interrupt_signal();
  if (sig == 0) return 0;
  const std::string msg = strformat("Run interrupted by signal %d (%s) during a firmware flash: "
                                    "the flash was allowed to finish, no further adapter is flashed.\n",
                                    sig, strsignal(sig));
  print_message(msg);
  ctx.log.add(kTagError, msg);
  fflush(stdout);
  return 128 + sig;
}

std::string format_mac(const std::string& pStrTok) {
  if (pStrTok.size() < 17) return pStrTok;
  static const int kDigits[] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
  std::string out;
  for (int p : kDigits) out += pStrTok[static_cast<size_t>(p)];
  return out;
}
