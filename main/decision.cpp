/*
 * Turns one adapter record, and the facts gathered so far, into a FlashDecision, and builds the
 * burn command that decision carries. decide_flash sends inventory records and report devices down
 * separate rule chains. Each rule settles a copy through settle, skip or refuse, which overwrite
 * verdict, rule, outcome and reason. pending instead asks the caller for offers or an image lookup
 * and expects to be called again. Both chains end in flash_or_refuse once burn_of has planned the
 * highest offer. settle_answer resolves a kAsk, and later_listings and burn_waves prepare the
 * report's duplicate marks and the parallel burn order.
 */
#include "decision.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "image_lookup.h"
#include "options.h"
#include "pci_enum.h"
#include "prompt.h"
#include "text.h"
#include "versions.h"

namespace {

// Every image path begins with these 9 characters, so kMaxImagePath counts them too.
constexpr char kImageDir[] = "./nic_fw/";
// Report devices whose sysfs vendor differs from this are refused as foreign functions.
constexpr int32_t kVendorId = 0x15B3;

FlashDecision settle(FlashDecision d, Verdict verdict, Rule rule, Outcome outcome, std::string reason) {
  d.verdict = verdict;
  d.rule = rule;
  d.outcome = outcome;
  d.reason = std::move(reason);
  return d;
}

FlashDecision skip(FlashDecision d, Rule rule, Outcome outcome, std::string reason = "") {
  return settle(std::move(d), Verdict::kSkip, rule, outcome, std::move(reason));
}

FlashDecision refuse(FlashDecision d, Rule rule, std::string reason, Outcome outcome = Outcome::kRefused) {
  return settle(std::move(d), Verdict::kRefuse, rule, outcome, std::move(reason));
}

FlashDecision pending(FlashDecision d, Verdict need) { return settle(std::move(d), need, Rule::kPending, Outcome::kNotReached, ""); }

bool has_dotdot_component(const std::string& name) {
  size_t start = 0;
  // Splits on '/' and matches whole components only. Because the loop runs while start <= size,
  // the empty component after a trailing '/' is visited too. Example: "a/../b" yields "a", "..",
  // "b" and returns true, while "a..b" and "..." return false.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

FlashKind kind_of(const Version& chosen, const Version& installed) {
  if (chosen > installed) return FlashKind::kUpgrade;
  return chosen == installed ? FlashKind::kRewrite : FlashKind::kDowngrade;
}

// offers is a parameter so that a report can pass a copy whose top image the lookup replaced. An
// absent image leaves image_path as "./nic_fw/" alone, which flash_or_refuse then refuses as
// kNoImageFile.
BurnPlan burn_of(const AdapterRecord& nic, const std::vector<Offer>& offers, size_t index, const FlashSettings& s) {
  BurnPlan b;
  b.offer = index;
  b.chosen = offers[index];
  b.kind = kind_of(b.chosen.version, nic.installed);
  b.image_path = kImageDir + b.chosen.image.value_or("");
  b.program = burn_program(s.system_tool);
  b.argv = burn_argv(s.system_tool, s.silent_tool, nic.tool_address.value_or(""), b.image_path);
  b.command_text = burn_command_text(b.program, b.argv);
  return b;
}

// The image checks of the chosen offer: a refusal, or the flash.
FlashDecision flash_or_refuse(FlashDecision d) {
  // Callers set d.burn just before calling, so the dereference relies on that order.
  const BurnPlan& b = *d.burn;
  const std::string image = b.chosen.image.value_or("");
  // "n/a" anywhere in the name counts, not only the whole name.
  if (image.empty() || image.find("n/a") != std::string::npos)
    return refuse(std::move(d), Rule::kNoImageFile, "the catalogue names no image file");
  if (!image_name_inside(image))
    return refuse(std::move(d), Rule::kImageOutside,
                  strformat("image %s is outside nic_fw/", escape_controls(image).c_str()));
  if (b.image_path.size() > kMaxImagePath)
    return refuse(std::move(d), Rule::kImagePathTooLong,
                  strformat("image file name too long (%zu characters)", b.image_path.size()));
  return settle(std::move(d), Verdict::kFlash, Rule::kFlash, Outcome::kNotReached, "");
}

FlashDecision decide_inventory(FlashDecision d, const AdapterRecord& nic, const FlashSettings& s,
                               const AdapterFacts& facts) {
  // Checked first, with a failed outcome rather than a refusal, because a record without a version
  // cannot be judged.
  if (nic.query_failure) return refuse(std::move(d), Rule::kQueryFailed, *nic.query_failure, Outcome::kFailed);
  if (nic.second_function_of)
    return skip(std::move(d), Rule::kSecondFunction, Outcome::kNotReached, "second function of " + *nic.second_function_of);
  const std::optional<size_t> top = highest_offer(nic.offers);
  if (!top) return skip(std::move(d), Rule::kNothingOffered, Outcome::kNotOffered,
                        "the catalogue offers no image for this adapter");
  if (facts.selection_closed)
    return skip(std::move(d), Rule::kAfterAnswerC, Outcome::kDeclined, "not asked after the answer c");
  // Set only past the skips above, so skipped adapters list no offers.
  d.shows_offers = true;
  d.burn = burn_of(nic, nic.offers, *top, s);
  const bool newer = d.burn->kind == FlashKind::kUpgrade;
  // Only the options decide: the outcome of earlier flashes must not make a silent run
  // flash an adapter that is already up to date.
  if (!newer && (s.options & kOptionBits) == kOptSilent)
    return skip(std::move(d), Rule::kSilentUpToDate, Outcome::kUpToDate, "no newer version is offered");
  // A refusal from the image checks keeps its rule below. settle_answer then turns a yes into that
  // refusal instead of a flash.
  d = flash_or_refuse(std::move(d));
  // -s and -y never ask: decided before anything is shown.
  if (s.options & (kOptSilent | kOptAssumeYes)) return d;
  // The verdict becomes kAsk even after a refusal; d.rule still says what a yes leads to.
  d.default_yes = newer;
  d.verdict = Verdict::kAsk;
  return d;
}

// The checks against this server, before anything else is done for the device.
std::optional<FlashDecision> check_report_device(FlashDecision d, const AdapterRecord& rec, const AdapterFacts& facts) {
  // A missing address becomes "" and fails is_pci_address, giving kBadAddress.
  const std::string bdf = rec.tool_address.value_or("");
  const bool selected = (rec.flags & kNicSelected) != 0;
  // A later listing is never an adapter of its own, reached or not (it has a valid address).
  if (selected && facts.later_listing) return skip(std::move(d), Rule::kLaterListing, Outcome::kNotReached);
  if (facts.run_stopped) return skip(std::move(d), Rule::kNotReached, Outcome::kNotReached);
  if (!is_pci_address(bdf))
    return refuse(std::move(d), Rule::kBadAddress,
                  strformat("no valid PCI address \"%s\"", escape_controls(bdf).c_str()));
  // Unselected devices with a valid address skip the vendor checks; nullopt lets decide_report
  // continue.
  if (!selected) return std::nullopt;
  if (!facts.vendor)
    return refuse(std::move(d), Rule::kNoFunction, strformat("no PCI function %s on this server", bdf.c_str()));
  if (*facts.vendor != kVendorId)
    return refuse(std::move(d), Rule::kForeignFunction,
                  strformat("PCI function %s is not a Veltrix device (vendor %04x)", bdf.c_str(),
                            static_cast<unsigned>(*facts.vendor)));
  return std::nullopt;
}

FlashDecision decide_report(FlashDecision d, const AdapterRecord& rec, const FlashSettings& s,
                            const AdapterFacts& facts) {
  if (auto settled = check_report_device(d, rec, facts)) return std::move(*settled);
  // Nothing is read yet: the caller fills facts.offers and calls again, which reruns the device
  // checks above.
  if (!facts.offers) return pending(std::move(d), Verdict::kNeedOffers);
  const std::optional<size_t> top = highest_offer(*facts.offers);
  if (!top) return skip(std::move(d), Rule::kNothingOffered, Outcome::kNotOffered,
                        "the catalogue offers no image for this adapter");
  // Copied so the lookup's image replaces the top offer only inside this decision, leaving
  // facts.offers as read.
  std::vector<Offer> offers = *facts.offers;
  text& image = offers[*top].image;
  // Only the chosen offer's image is looked at for "Pellam".
  if (image && image->find("Pellam") != std::string::npos) {
    if (!facts.lookup) return pending(std::move(d), Verdict::kNeedImageLookup);
    // A nonzero status, or a missing or empty image, is refused. stops_run then settles every
    // later device as kNotReached.
    if (facts.lookup->status != 0 || !facts.lookup->image || facts.lookup->image->empty()) {
      d = refuse(std::move(d), Rule::kImageLookupFailed, "the image-lookup program found no image", Outcome::kFailed);
      d.stops_run = true;
      return d;
    }
    image = facts.lookup->image;
  }
  // The burn is planned even for unselected devices, so their skip still carries the chosen offer
  // that keep_chosen_offer stores.
  d.burn = burn_of(rec, offers, *top, s);
  if (!(rec.flags & kNicSelected))
    return skip(std::move(d), Rule::kNotAskedByReport, Outcome::kDeclined, "the report does not ask for a flash");
  return flash_or_refuse(std::move(d));
}

}  // namespace

const char* flash_kind_name(FlashKind kind) {
  switch (kind) {
    case FlashKind::kUpgrade: return "upgrade";
    case FlashKind::kRewrite: return "rewrite";
    case FlashKind::kDowngrade: return "downgrade";
  }
  // Reached only for a value outside the three enumerators.
  return "upgrade";
}

FlashDecision decide_flash(const AdapterRecord& nic, FlashSource source, const FlashSettings& settings,
                           const AdapterFacts& facts) {
  FlashDecision d;
  d.source = source;
  if (source == FlashSource::kReport) return decide_report(std::move(d), nic, settings, facts);
  return decide_inventory(std::move(d), nic, settings, facts);
}

FlashDecision settle_answer(const FlashDecision& asked, Answer answer) {
  // Any decision that did not ask is returned unchanged, whatever the answer.
  if (asked.verdict != Verdict::kAsk) return asked;
  FlashDecision d = asked;
  switch (answer) {
    case Answer::kCurrent:
      d.closes_selection = true;
      [[fallthrough]];
    case Answer::kYes:
      // A yes flashes only when the rule is kFlash; otherwise the image-check rule already on d
      // becomes a refusal.
      d.verdict = d.rule == Rule::kFlash ? Verdict::kFlash : Verdict::kRefuse;
      return d;
    case Answer::kQuit:
      d = skip(std::move(d), Rule::kAnsweredQuit, Outcome::kDeclined, "answered q: the run was cancelled");
      d.cancels_run = true;
      return d;
    // Every other answer is treated as no. The outcome tells a declined upgrade from a rewrite or
    // downgrade, which is reported as up to date.
    default:
      if (d.burn && d.burn->kind == FlashKind::kUpgrade)
        return skip(std::move(d), Rule::kAnsweredNo, Outcome::kDeclined, "answered n");
      return skip(std::move(d), Rule::kAnsweredNo, Outcome::kUpToDate, "no newer version is offered");
  }
}

std::vector<bool> later_listings(const std::vector<AdapterRecord>& devices) {
  std::vector<bool> later(devices.size(), false);
  std::set<std::string> seen;
  for (size_t i = 0; i < devices.size(); ++i) {
    // Unselected devices and invalid addresses never mark others and are never marked.
    if (!(devices[i].flags & kNicSelected)) continue;
    std::string key = devices[i].tool_address.value_or("");
    if (!is_pci_address(key)) continue;
    // Lower-cased so that "0000:3B:00.0" and "0000:3b:00.0" count as the same address; the first
    // listing stays false.
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    later[i] = !seen.insert(key).second;
  }
  return later;
}

bool image_name_inside(const std::string& name) { return (name.empty() || name[0] != '/') && !has_dotdot_component(name); }

const char* burn_program(bool system_tool) { return system_tool ? "/usr/bin/flint" : "./nic_fw/vxtflint"; }

std::vector<std::string> burn_argv(bool system_tool, bool silent, const std::string& bdf,
                                   const std::string& image) {
  // argv[0] is the bare tool name, while burn_program gives the path that is run.
  std::vector<std::string> argv{system_tool ? "flint" : "vxtflint"};
  if (silent) argv.push_back("-s");
  argv.insert(argv.end(), {"-y", "-d", bdf, "-i", image, "b"});
  return argv;
}

std::string burn_command_text(const std::string& program, const std::vector<std::string>& argv) {
  std::string text = program;
  // Starts at 1 because the program path stands in for argv[0].
  for (size_t i = 1; i < argv.size(); ++i) text += " " + argv[i];
  return text;
}

std::vector<std::vector<size_t>> burn_waves(const std::vector<std::string>& addresses, int at_once) {
  // A value of at_once at zero or below is treated as 1.
  const size_t limit = static_cast<size_t>(std::max(1, at_once));
  std::vector<std::vector<size_t>> waves;
  std::vector<std::string> devices;  // of the current wave
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string device = pci_device_of(addresses[i]);
    const bool taken = std::find(devices.begin(), devices.end(), device) != devices.end();
    // No look-ahead: a conflict or a full wave always opens a new one. Example with limit 2 and
    // addresses A.0, A.1, B.0: A.1 finds device A taken and opens a second wave, which B.0 joins,
    // giving [0] and [1,2].
    if (waves.empty() || waves.back().size() >= limit || taken) {
      waves.emplace_back();
      devices.clear();
    }
    waves.back().push_back(i);
    devices.push_back(device);
  }
  return waves;
}
