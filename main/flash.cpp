#include "flash.h"

#include <cstring>

#include "child_output.h"
#include "fd_io.h"
#include "flash_history.h"
#include "flash_query.h"
#include "image_lookup.h"
#include "query_pool.h"
#include "run_context.h"
#include "signals.h"
#include "versions.h"

namespace {

constexpr char kScratchTemplate[] = "/tmp/dataXXXXXX";
constexpr char kImageDir[] = "./nic_fw/";
constexpr size_t kBurnTail = 1u << 20;  // tail of a burn's output kept for the search
constexpr char kPsidMismatch[] = "PSID Mismatch";
constexpr int32_t kVendorId = 0x15B3;

// Inventory records only: what is logged before the flash, and the MAC in its flashed form.
void announce_flash(RunContext& ctx, nic_info& nic, const FlashPlan& plan) {
  if (!ctx.outcome.long_flash_noticed) {
    ctx.outcome.long_flash_noticed = true;
    ctx.log.add(kTagInfo, "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  }
  const std::string mac = nic.pcurrent_mac.value_or("");
  ctx.log.add(kTagInfo, strformat("\nSelecting %s MAC: %-12s \n",
                                  escape_controls(nic.offers[plan.offer].name.value_or("")).c_str(),
                                  escape_controls(mac).c_str()));
  nic.pcurrent_mac = format_mac(mac);
}

// The one place where the result of a flash is settled: the run's outcome and the
// adapter's entry among the run's results.
void settle_flash(RunContext& ctx, const nic_info& nic, Outcome o, std::optional<std::string> reason,
                  std::optional<std::string> verified = std::nullopt) {
  if (o == Outcome::kFlashed) ctx.outcome.flash_succeeded = true;
  else ctx.outcome.flash_failed = true;
  ctx.results.decide(nic, o, std::move(reason), std::move(verified));
}

// Why a burn failed, as the tool's end tells it.
std::string burn_failure(const ChildResult& r) {
  if (!r.started) return "the flash tool could not be started";
  if (!r.exited) return strformat("the flash tool was killed by signal %d", r.signal);
  return strformat("the flash tool ended with status %d", r.exit_status);
}

// What the search for "PSID Mismatch" reads: the tail of the tool's output, preceded by
// the text itself when the burn's scan saw it earlier than the tail reaches.
std::string search_text(const ChildResult& burn) {
  if (burn.seen && !contains_ignoring_case(burn.tail, kPsidMismatch)) return std::string(kPsidMismatch) + "\n" + burn.tail;
  return burn.tail;
}

// The failure path: outcome (`o` for `why`, unless the tool's output says "PSID
// Mismatch"), search for "PSID Mismatch" in the tool's output (when a burn ran), log
// line.
int record_failure(RunContext& ctx, const nic_info& nic, const ChildResult* burn, const std::string& command_text,
                   Outcome o, const std::string& why) {
  int rc = 1;
  if (burn) {
    TempFile scratch(kScratchTemplate);
    if (scratch.ok() && write_all(scratch.fd(), search_text(*burn)))
      rc = shell_status_of(do_command("grep -i \"PSID Mismatch\" " + scratch.path() + " > /dev/null")).value_or(255);
  }
  const std::string shown = escape_controls(command_text);
  if (rc == 0)
    ctx.log.add(kTagError, "Fimware upgrade on this device is not supported\n " + shown + "\n");
  else
    ctx.log.add(kTagError, "Upgrade failed\n " + shown + "\n");
  settle_flash(ctx, nic, o, rc == 0 ? "the flash tool reports a PSID mismatch" : why);
  return rc;
}

// Reads the adapter's version back after a burn the tool called successful.
void verify_flash(RunContext& ctx, const nic_info& nic, const std::string& bus, const FlashPlan& plan) {
  std::string now;
  if (get_firmware_info(ctx.boot, bus, &now, "FW Version") != 0) {
    ctx.log.add(kTagWarning, strformat("Could not verify %s: the flash tool query failed\n", bus.c_str()));
    settle_flash(ctx, nic, Outcome::kFlashed, "not verified: the flash tool query failed");
    return;
  }
  const std::string shown = escape_controls(now);
  if (Version::parse(now) == plan.version) {
    ctx.log.add(kTagInfo, strformat("Verified: %s reports firmware %s after the flash\n", bus.c_str(), shown.c_str()));
    settle_flash(ctx, nic, Outcome::kFlashed, std::nullopt, shown);
    return;
  }
  ctx.log.add(kTagError, strformat("Verification failed: %s reports firmware %s, expected %s\n", bus.c_str(),
                                   shown.c_str(), plan.version.str().c_str()));
  settle_flash(ctx, nic, Outcome::kFailed,
               strformat("verification: the adapter reports %s, expected %s", shown.c_str(),
                         plan.version.str().c_str()),
               shown);
}

// Runs the burn of `plan` with interrupts held back, and records its outcome.
int burn(RunContext& ctx, nic_info& nic, const FlashPlan& plan) {
  const std::string bus = nic.pbus_info.value_or("");
  InterruptHold hold(true);  // until the outcome is logged, an interrupt does not end the run
  if (interrupt_signal() != 0) return 0;  // none starts once the run has been interrupted
  SpawnOptions opt;
  opt.output = ChildOutput::kStdoutAndStderr;
  opt.relay = true;  // shown live
  opt.keep_tail = kBurnTail;
  opt.watch = kPsidMismatch;    // anywhere in the output, however long
  opt.inherit_fd = ctx.lock.fd();  // the flash holds the lock as long as the tool runs
  opt.ignore_sigpipe = true;  // should this process die, the tool's writes fail instead of killing it half-way
  const std::string journal_id = history_flash_started(ctx, nic, plan);
  const ChildResult r = spawn(Command{plan.program, plan.argv}, opt);
  int rc = 0;
  if (!burn_succeeded(r)) {
    rc = record_failure(ctx, nic, &r, plan.command_text, Outcome::kFailed, burn_failure(r));
  } else {
    print_messagef("Firmware Flashed:\tSUCCESS  for interface %s\n\n", bus.c_str());
    ctx.log.add(kTagInfo,
                strformat("MAC %-12s Upgrade SUCCESS\n", escape_controls(nic.pcurrent_mac.value_or("")).c_str()));
    verify_flash(ctx, nic, bus, plan);
  }
  history_flash_ended(ctx, journal_id, nic, r);
  return rc;
}

bool has_dotdot_component(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool image_name_inside(const std::string& name) { return (name.empty() || name[0] != '/') && !has_dotdot_component(name); }

std::optional<std::string> report_device_refusal(const nic_info& nic) {
  const std::string bdf = nic.pbus_info.value_or("");
  if (!is_pci_address(bdf)) return strformat("no valid PCI address \"%s\"", escape_controls(bdf).c_str());
  if (!nic.present_vendor) return strformat("no PCI function %s on this server", bdf.c_str());
  if (*nic.present_vendor != kVendorId)
    return strformat("PCI function %s is not a Veltrix device (vendor %04x)", bdf.c_str(),
                     static_cast<unsigned>(*nic.present_vendor));
  return std::nullopt;
}

FlashPlan plan_flash(const nic_info& nic, FlashSource source, const RunContext& ctx) {
  FlashPlan plan;
  if (source == FlashSource::kReport && nic.duplicate) {
    plan.kind = FlashPlan::Kind::kDuplicate;
    plan.reason = "duplicate";
    return plan;
  }
  const std::optional<size_t> offer = highest_offer(nic.offers);
  if (!offer) return plan;
  plan.offer = *offer;
  plan.version = nic.offers[*offer].version;
  const std::string image = nic.offers[*offer].image.value_or("");
  plan.image_path = kImageDir + image;
  plan.program = burn_program(ctx.system_tool);
  plan.argv = burn_argv(ctx.system_tool, ctx.silent_tool, nic.pbus_info.value_or(""), plan.image_path);
  plan.command_text = burn_command_text(plan.program, plan.argv);
  plan.kind = FlashPlan::Kind::kRefuse;
  if (source == FlashSource::kReport) {
    if (auto why = report_device_refusal(nic)) {
      plan.reason = *why;
      plan.refusal = "read_discovery_report: " + *why + "; not flashed\n";
      return plan;
    }
  }
  if (!image_name_inside(image)) {
    plan.reason = strformat("image %s is outside nic_fw/", escape_controls(image).c_str());
    plan.refusal = strformat("Image %s is outside nic_fw/, not flashed\n", escape_controls(image).c_str());
    return plan;
  }
  if (plan.image_path.size() > kMaxImagePath) {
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
  if (plan.kind == FlashPlan::Kind::kDuplicate) return 0;
  if (source == FlashSource::kInventory) announce_flash(ctx, nic, plan);
  if (plan.kind == FlashPlan::Kind::kRefuse) {
    ctx.log.add(kTagError, plan.refusal);
    return record_failure(ctx, nic, nullptr, plan.command_text, Outcome::kRefused, plan.reason);
  }
  return burn(ctx, nic, plan);
}

int32_t interrupted_status(RunContext& ctx) {
  const int sig = interrupt_signal();
  if (sig == 0) return 0;
  const std::string msg =
      interrupt_during_flash()
          ? strformat("Run interrupted by signal %d (%s) during a firmware flash: "
                      "the flash was allowed to finish, no further adapter is flashed.\n",
                      sig, strsignal(sig))
          : strformat("Interrupted by signal %d (%s) outside a firmware flash: no further adapter is flashed.\n", sig,
                      strsignal(sig));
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
