#include "flash.h"

#include <cstring>

#include "catalogue.h"
#include "child_output.h"
#include "event_log.h"
#include "fd_io.h"
#include "flash_history.h"
#include "flash_query.h"
#include "output.h"
#include "query_pool.h"
#include "run_context.h"
#include "signals.h"
#include "text.h"

namespace {

constexpr char kScratchTemplate[] = "/tmp/dataXXXXXX";
constexpr size_t kBurnTail = 1u << 20;  // tail of a burn's output kept for the search
constexpr char kPsidMismatch[] = "PSID Mismatch";
constexpr int kWaveTickMs = 100;  // burns side by side: the clock and interrupts looked at this often

// Text from a report for a log line: control characters and bytes above 0x7e escaped,
// long text cut.
std::string printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7e || c == '\\') out += strformat("\\x%02x", c);
    else out += static_cast<char>(c);
  }
  if (s.size() > 64) out += "...";
  return out;
}

// Inventory records only: what is logged before the flash, and the MAC in its flashed form.
void announce_flash(RunContext& ctx, AdapterRecord& nic, const BurnPlan& burn) {
  if (!ctx.outcome.long_flash_noticed) {
    ctx.outcome.long_flash_noticed = true;
    ctx.log.add(kTagInfo, "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  }
  const std::string mac = nic.base_mac.value_or("");
  ctx.log.add(kTagInfo, strformat("\nSelecting %s MAC: %-12s \n", escape_controls(burn.chosen.name.value_or("")).c_str(),
                                  escape_controls(mac).c_str()));
  nic.base_mac = format_mac(mac);
}

// The result of a flash: the run's outcome and the adapter's entry among the run's results.
void settle_flash(RunContext& ctx, const AdapterRecord& nic, Outcome o, std::optional<std::string> reason,
                  std::optional<std::string> verified = std::nullopt) {
  if (o == Outcome::kFlashed) ctx.outcome.flash_succeeded = true;
  else ctx.outcome.flash_failed = true;
  ctx.results.decide(nic, o, std::move(reason), std::move(verified));
}

// Why a burn failed, as the tool's end tells it, and in its own words: the last line of
// its output (the tail kept), when it said anything.
std::string burn_failure(const ChildResult& r) {
  if (!r.started) return "the flash tool could not be started";
  const std::string end = r.exited ? strformat("the flash tool ended with status %d", r.exit_status)
                                   : strformat("the flash tool was killed by signal %d", r.signal);
  const std::string words = last_line_of(r.tail);
  return words.empty() ? end : end + ": " + words;
}

// What the search for "PSID Mismatch" reads: the tail of the tool's output, preceded by
// the text itself when the burn's scan saw it earlier than the tail reaches.
std::string search_text(const ChildResult& burn) {
  if (burn.seen && !contains_ignoring_case(burn.tail, kPsidMismatch)) return std::string(kPsidMismatch) + "\n" + burn.tail;
  return burn.tail;
}

// The failure path of a flash: outcome (`o` for `why`, "PSID mismatch" named first when
// the tool's output says so), search for "PSID Mismatch" in the tool's output (when a
// burn ran), log line.
void record_failure(RunContext& ctx, const AdapterRecord& nic, const ChildResult* burn, const std::string& command_text,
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
  settle_flash(ctx, nic, o, rc == 0 ? "the flash tool reports a PSID mismatch; " + why : why);
}

// Reads the adapter's version back after a burn the tool called successful.
void verify_flash(RunContext& ctx, const AdapterRecord& nic, const std::string& bus, const BurnPlan& burn) {
  std::string now;
  if (query_firmware_value(ctx.boot, bus, &now, "FW Version") != 0) {
    ctx.log.add(kTagWarning, strformat("Could not verify %s: the flash tool query failed\n", bus.c_str()));
    settle_flash(ctx, nic, Outcome::kFlashed, "not verified: the flash tool query failed");
    return;
  }
  const std::string shown = escape_controls(now);
  const Version expected = burn.chosen.version;
  if (Version::parse(now) == expected) {
    ctx.log.add(kTagInfo, strformat("Verified: %s reports firmware %s after the flash\n", bus.c_str(), shown.c_str()));
    settle_flash(ctx, nic, Outcome::kFlashed, std::nullopt, shown);
    return;
  }
  ctx.log.add(kTagError, strformat("Verification failed: %s reports firmware %s, expected %s\n", bus.c_str(),
                                   shown.c_str(), expected.str().c_str()));
  settle_flash(ctx, nic, Outcome::kFailed,
               strformat("verification: the adapter reports %s, expected %s", shown.c_str(), expected.str().c_str()),
               shown);
}

// How a burn is started: output shown live (under `prefix` when not empty) and kept,
// the lock inherited, never a time limit.
SpawnOptions burn_options(const RunContext& ctx, const std::string& prefix) {
  SpawnOptions opt;
  opt.output = ChildOutput::kStdoutAndStderr;
  opt.relay = true;  // shown live
  opt.relay_prefix = prefix;
  opt.keep_tail = kBurnTail;
  opt.watch = kPsidMismatch;    // anywhere in the output, however long
  opt.inherit_fd = ctx.lock.fd();  // the flash holds the lock as long as the tool runs
  opt.ignore_sigpipe = true;  // should this process die, the tool's writes fail instead of killing it half-way
  return opt;
}

// What follows a burn that has ended: its times, its outcome (the read-back after a
// success), the flash history's "ended" record.
void settle_burn(RunContext& ctx, AdapterRecord& nic, const BurnPlan& plan, const ChildResult& r,
                 const std::string& journal_id, time_t started) {
  const std::string bus = nic.tool_address.value_or("");
  ctx.results.note_burn(nic, started, time(nullptr));
  if (!burn_succeeded(r)) {
    record_failure(ctx, nic, &r, plan.command_text, Outcome::kFailed, burn_failure(r));
  } else {
    print_messagef("Firmware Flashed:\tSUCCESS  for interface %s\n\n", bus.c_str());
    ctx.log.add(kTagInfo, strformat("MAC %-12s Upgrade SUCCESS\n", escape_controls(nic.base_mac.value_or("")).c_str()));
    verify_flash(ctx, nic, bus, plan);
  }
  history_flash_ended(ctx, journal_id, nic, r);
}

// Runs the burn with interrupts held back, and records its outcome.
void burn(RunContext& ctx, AdapterRecord& nic, const BurnPlan& plan) {
  InterruptHold hold(true);  // until the outcome is logged, an interrupt does not end the run
  if (interrupt_signal() != 0) return;  // none starts once the run has been interrupted
  const SpawnOptions opt = burn_options(ctx, "");
  const std::string journal_id = history_flash_started(ctx, nic, plan);
  const time_t started = time(nullptr);
  const ChildResult r = spawn(Command{plan.program, plan.argv}, opt);
  settle_burn(ctx, nic, plan, r, journal_id, started);
}

// A report device keeps only the offer chosen for it (its image as looked up).
void keep_chosen_offer(AdapterRecord& nic, const FlashDecision& d) {
  if (d.source == FlashSource::kReport && d.burn) nic.offers = {d.burn->chosen};
}

// One burn of a wave, started and not yet settled.
struct WaveBurn {
  PendingBurn* pending;
  std::string journal_id;
  time_t started = 0;
  std::unique_ptr<RunningChild> child;
  bool settled = false;
};

// The burns of one wave side by side: each started in turn, each settled as it ends
// (its outcome texts and log entries then, whole), until every one is settled.
void run_wave(RunContext& ctx, std::vector<PendingBurn>& pending, const std::vector<size_t>& wave) {
  std::vector<WaveBurn> burns;
  burns.reserve(wave.size());
  for (size_t i : wave) {
    PendingBurn& p = pending[i];
    const BurnPlan& plan = *p.decision.burn;
    keep_chosen_offer(*p.nic, p.decision);
    if (p.decision.source == FlashSource::kInventory) announce_flash(ctx, *p.nic, plan);
    WaveBurn b;
    b.pending = &p;
    b.journal_id = history_flash_started(ctx, *p.nic, plan);
    b.started = time(nullptr);
    b.child = std::make_unique<RunningChild>(Command{plan.program, plan.argv},
                                             burn_options(ctx, "[" + p.nic->tool_address.value_or("") + "] "));
    burns.push_back(std::move(b));
  }
  for (;;) {
    std::vector<RunningChild*> running;
    for (WaveBurn& b : burns) {
      if (b.settled || !b.child->done()) {
        if (!b.settled) running.push_back(b.child.get());
        continue;
      }
      settle_burn(ctx, *b.pending->nic, *b.pending->decision.burn, b.child->result(), b.journal_id, b.started);
      fflush(stdout);  // its outcome, whole, before any other burn's next line
      b.settled = true;
    }
    if (running.empty()) return;
    wait_children(running, kWaveTickMs);
  }
}

// The refusals of the image checks, where the flash would have started.
void refuse_at_flash(RunContext& ctx, AdapterRecord& nic, const FlashDecision& d) {
  const BurnPlan& b = *d.burn;
  if (d.source == FlashSource::kInventory) announce_flash(ctx, nic, b);
  const std::string image = escape_controls(b.chosen.image.value_or(""));
  switch (d.rule) {
    case Rule::kNoImageFile:
      ctx.log.add(kTagError, strformat("No image file is named for %s in %s, not flashed\n",
                                       nic.tool_address.value_or("").c_str(), kCatalogueFile));
      break;
    case Rule::kImageOutside:
      ctx.log.add(kTagError, strformat("Image %s is outside nic_fw/, not flashed\n", image.c_str()));
      break;
    default:
      ctx.log.add(kTagError, strformat("Image file name too long (%zu characters), not flashed\n", b.image_path.size()));
      break;
  }
  record_failure(ctx, nic, nullptr, b.command_text, Outcome::kRefused, d.reason);
}

// The log line of a report device's skip or refusal (report positions count from 1).
void log_report_device(RunContext& ctx, const AdapterRecord& rec, const FlashDecision& d, int device) {
  const int n = device + 1;
  const std::string id = printable(rec.address.value_or(""));
  const std::string bdf = rec.tool_address.value_or("");
  switch (d.rule) {
    case Rule::kBadAddress:
      ctx.log.add(kTagError, strformat("read_discovery_report: device %d (%s) has no valid PCI address \"%s\"; "
                                       "not flashed\n",
                                       n, id.c_str(), printable(bdf).c_str()));
      break;
    case Rule::kLaterListing:
      ctx.log.add(kTagWarning, strformat("read_discovery_report: device %d (%s) lists %s again; it is flashed once\n", n,
                                         id.c_str(), bdf.c_str()));
      break;
    case Rule::kNoFunction:
    case Rule::kForeignFunction:
      ctx.log.add(kTagError,
                  strformat("read_discovery_report: device %d (%s): %s; not flashed\n", n, id.c_str(), d.reason.c_str()));
      ctx.outcome.flash_failed = true;  // a refused flash counts as a failed one
      break;
    case Rule::kImageLookupFailed:
      ctx.log.add(kTagError, "read_discovery_report: Error in finding the image for Pellam/Tarrow2\n");
      ctx.results.note_failure(strformat("the image lookup for device %d (%s) failed", n, bdf.c_str()));
      break;
    case Rule::kNoImageFile:
      ctx.log.add(kTagError,
                  strformat("read_discovery_report: no image file for device %d (%s); not flashed\n", n, bdf.c_str()));
      break;
    default:
      break;
  }
}

bool refused_at_flash(const FlashDecision& d) {
  if (d.verdict != Verdict::kRefuse) return false;
  if (d.rule == Rule::kImageOutside || d.rule == Rule::kImagePathTooLong) return true;
  return d.rule == Rule::kNoImageFile && d.source == FlashSource::kInventory;
}

}  // namespace

FlashSettings flash_settings(const RunContext& ctx) { return FlashSettings{ctx.options, ctx.silent_tool, ctx.system_tool}; }

bool decision_burns(const FlashDecision& d) { return d.verdict == Verdict::kFlash; }

void carry_out_burns(RunContext& ctx, std::vector<PendingBurn>& pending, int at_once) {
  std::vector<std::string> addresses;
  for (const PendingBurn& p : pending) addresses.push_back(p.nic->tool_address.value_or(""));
  for (const std::vector<size_t>& wave : burn_waves(addresses, at_once)) {
    InterruptHold hold(true);  // until the wave's last outcome is logged, an interrupt does not end the run
    if (interrupt_signal() != 0) return;  // no wave starts once the run has been interrupted
    run_wave(ctx, pending, wave);
  }
}

bool burn_succeeded(const ChildResult& r) { return r.started && r.exited && r.exit_status == 0; }

void carry_out(RunContext& ctx, AdapterRecord& nic, const FlashDecision& d, int device) {
  keep_chosen_offer(nic, d);
  if (refused_at_flash(d)) return refuse_at_flash(ctx, nic, d);
  if (d.verdict == Verdict::kFlash) {
    if (d.source == FlashSource::kInventory) announce_flash(ctx, nic, *d.burn);
    return burn(ctx, nic, *d.burn);
  }
  if (d.source == FlashSource::kReport) log_report_device(ctx, nic, d, device);
  if (d.rule != Rule::kLaterListing && d.rule != Rule::kNotReached)
    ctx.results.decide(nic, d.outcome, d.reason.empty() ? std::nullopt : std::optional<std::string>(d.reason));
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

std::string format_mac(const std::string& mac_text) {
  if (mac_text.size() < 17) return mac_text;
  static const int kDigits[] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
  std::string out;
  for (int p : kDigits) out += mac_text[static_cast<size_t>(p)];
  return out;
}
