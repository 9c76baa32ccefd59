// The one flash decision: what a run does with one adapter (a record of the inventory or
// a device of a discovery report) under the run's options and what the server says
// about it. Pure: it reads nothing, runs nothing and logs nothing. The update mode, -u
// and --plan all ask it and hold no rule of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"
#include "prompt.h"
#include "run_outcomes.h"

// Image paths are "./nic_fw/" and the image file name; longer paths are refused.
constexpr size_t kMaxImagePath = 999;

// Where an adapter record came from.
enum class FlashSource { kInventory, kReport };

// What of the run the decision looks at.
struct FlashSettings {
  int32_t options = 0;        // kOpt* bits of the command line
  bool silent_tool = false;   // the flash tool runs with -s
  bool system_tool = false;   // /usr/bin/flint burns (Secure Boot), not ./nic_fw/vxtflint
};

// What the image-lookup program answered for a report device.
struct ImageLookup {
  int status = 0;  // 0: it answered; 1: it knows no image; else it failed
  text image;      // the image it named (status 0)
};

// What the server and the run so far say about one adapter. The decision names the fact
// it still lacks (Verdict::kNeedOffers, kNeedImageLookup); the caller fetches it and asks
// again, so nothing is fetched for an adapter that an earlier rule settles.
struct AdapterFacts {
  // Report devices only.
  std::optional<int32_t> vendor;             // sysfs vendor id at the device's address;
                                             // nothing: no PCI function there
  bool later_listing = false;                // an earlier device that asks for a flash names
                                             // the same address (see later_listings)
  std::optional<std::vector<Offer>> offers;  // the catalogue's offers, in catalogue order,
                                             // once read (inventory records carry theirs)
  std::optional<ImageLookup> lookup;         // once asked
  bool run_stopped = false;                  // an earlier device stopped the run
  // Inventory records only.
  bool selection_closed = false;  // the operator answered "c" for an earlier adapter
};

enum class Verdict {
  kFlash,   // burn `burn`
  kAsk,     // ask the operator (default_yes); settle_answer() says what the answer does
  kSkip,    // leave the adapter alone
  kRefuse,  // the adapter must not be flashed: a failure of the run
  kNeedOffers,       // no verdict yet: read the catalogue's offers into facts.offers
  kNeedImageLookup,  // no verdict yet: ask the image-lookup program into facts.lookup
};

// The rule that settled the decision.
enum class Rule {
  kFlash,              // the highest offer is flashed
  kNothingOffered,     // the catalogue offers no image
  kAfterAnswerC,       // the operator answered "c" for an earlier adapter
  kSilentUpToDate,     // -s alone and nothing newer is offered
  kAnsweredNo,         // the operator said no (or took the default no)
  kAnsweredQuit,       // the operator quit the run
  kBadAddress,         // report: no valid PCI address
  kLaterListing,       // report: a later listing of an address asking for a flash
  kNoFunction,         // report: no PCI function at the address
  kForeignFunction,    // report: another vendor's function at the address
  kImageLookupFailed,  // report: the image-lookup program named no image; the run stops
  kNotAskedByReport,   // report: the device's action asks for no flash
  kNoImageFile,        // the offer names no image file (absent, empty or "n/a")
  kImageOutside,       // the image name is absolute or has a ".." component
  kImagePathTooLong,   // "./nic_fw/" and the name are longer than kMaxImagePath
  kNotReached,         // report: an earlier device stopped the run
  kQueryFailed,        // inventory: the function's query gave no version or PSID
  kSecondFunction,     // inventory: a second function of an adapter already listed
  kPending,            // kNeedOffers, kNeedImageLookup
};

enum class FlashKind { kUpgrade, kRewrite, kDowngrade };

// "upgrade", "rewrite", "downgrade".
const char* flash_kind_name(FlashKind kind);

// The burn an adapter gets once an offer is chosen.
struct BurnPlan {
  size_t offer = 0;          // index of the chosen offer: the highest version, the first
                             // in catalogue order among equals
  Offer chosen;              // that offer; a report's "Pellam" image as the lookup named it
  FlashKind kind = FlashKind::kUpgrade;  // the chosen version against the installed one
  std::string image_path;    // "./nic_fw/" and the image name
  std::string program;       // the flash tool
  std::vector<std::string> argv;
  std::string command_text;  // as logged
};

struct FlashDecision {
  FlashSource source = FlashSource::kInventory;
  Verdict verdict = Verdict::kSkip;
  // kFlash or kRefuse: the rule; kAsk: what a yes leads to (kFlash or a refusal).
  Rule rule = Rule::kNothingOffered;
  Outcome outcome = Outcome::kNotReached;  // the adapter's entry among the run's results
                                           // (skip, refuse; a burn settles its own)
  std::string reason;             // skip, refuse: why, on one line ("" where none is kept)
  std::optional<BurnPlan> burn;   // once an offer is chosen (and its image known)
  bool default_yes = false;       // kAsk: the answer an empty line gives
  bool shows_offers = false;      // the update mode lists the offers before acting
  bool stops_run = false;         // no later adapter is handled
  bool cancels_run = false;       // after settle_answer: the operator quit
  bool closes_selection = false;  // after settle_answer: "c", no later adapter is asked
};

// The decision for `nic` from `source`. For inventory records the offers are nic.offers;
// for report devices facts.offers (kNeedOffers until read).
//
// Inventory records, in order: a function whose query failed (refuse, a failed outcome:
// it could not be judged); a second function of an adapter already listed (skip); no
// offer (skip); after an answer "c" (skip); -s alone
// with nothing newer offered (skip, silently); the image checks below, which refuse;
// a question unless -s or -y is given, default yes when a newer version is offered (a
// yes leads to the flash or to the refusal); else the flash.
//
// Report devices, in order: for a device whose action asks for a flash, a later listing
// of an address (skip); an earlier device stopped the run (skip); no valid PCI address
// (refuse); for a device whose action asks for a flash, no function or another vendor's
// function there (refuse); the offers
// (kNeedOffers); no offer (skip); a "Pellam" image asks the lookup (kNeedImageLookup),
// which must name an image (else refuse, and the run stops); an action that asks for no
// flash (skip); the image checks; the flash.
//
// The image checks, the same for both: an image name that is absent, empty or holds
// "n/a"; absolute or with a ".." component (it must stay inside nic_fw/); a path longer
// than kMaxImagePath.
FlashDecision decide_flash(const AdapterRecord& nic, FlashSource source, const FlashSettings& settings,
                           const AdapterFacts& facts);

// What the operator's answer (yes, no, quit or "c") to a
// kAsk decision leads to: yes and "c" to what yes leads to ("c" closes the selection);
// no to a skip (declined when a newer version was offered, else up to date); quit to a
// skip that cancels the run.
FlashDecision settle_answer(const FlashDecision& asked, Answer answer);

// For the devices of a report, in order: true for a device whose action asks for a flash
// and whose valid PCI address (case ignored) an earlier such device already names.
std::vector<bool> later_listings(const std::vector<AdapterRecord>& devices);

// True when an image file name stays inside the image directory: not absolute, no ".."
// component.
bool image_name_inside(const std::string& name);

// The flash tool that burns: the system's when Secure Boot is on, else the packaged one.
const char* burn_program(bool system_tool);

// Argument vector of a burn, argument 0 included: "vxtflint" or "flint", then "-s"
// (silent runs only), "-y", "-d", `bdf`, "-i", `image`, "b".
std::vector<std::string> burn_argv(bool system_tool, bool silent, const std::string& bdf,
                                   const std::string& image);

// The command line of a burn as logged: program and arguments 1.. joined by blanks.
std::string burn_command_text(const std::string& program, const std::vector<std::string>& argv);

// The waves of burns side by side (--parallel N): the burns' addresses in listing
// order, cut into waves of at most `at_once` burns (at least 1), in that order; a burn
// of a PCI device that the current wave already burns (another function of it) starts
// the next wave. Each wave is a list of indexes into `addresses`.
std::vector<std::vector<size_t>> burn_waves(const std::vector<std::string>& addresses, int at_once);
