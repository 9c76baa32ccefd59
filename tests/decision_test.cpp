// The flash decision, rule by rule, for inventory records and report devices, and what
// the operator's answers lead to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decision.h"
#include "options.h"
#include "pci_enum.h"
#include "prompt.h"

namespace {

using Argv = std::vector<std::string>;
// The PCI address used by every inventory record and by the default report device; burn() places
// it after -d.
constexpr char kBus[] = "0000:7a:00.0";

// Every offer carries the same name; only the version and the image, which may be std::nullopt,
// vary between cases.
Offer offer(Version v, text image) { return Offer{v, std::string("Veltrix Streamline 600"), std::move(image)}; }

// An inventoried adapter at kBus running 2.10.700 with these offers, in catalogue order.
AdapterRecord adapter(std::vector<Offer> offers, Version installed = {2, 10, 700}) {
  AdapterRecord nic;
  nic.tool_address = kBus;
  nic.installed = installed;
  // kNicInventoried alone is set here. Cases clear it to 0 to model a function that is no adapter,
  // or one whose query failed.
  nic.flags = kNicInventoried;
  nic.offers = std::move(offers);
  return nic;
}

// A report device at `bus` whose action asks for a flash (`selected`), running 2.10.700.
AdapterRecord device(const std::string& bus = kBus, bool selected = true) {
  AdapterRecord rec;
  rec.tool_address = bus;
  rec.installed = {2, 10, 700};
  // Without kNicSelected the report's action does not ask for a flash. The cases show such a
  // device is still checked for a bad address and can still fail the image lookup.
  rec.flags = kNicInventoried | (selected ? kNicSelected : 0);
  return rec;
}

// What this server says about a report device: the vendor's function at its address,
// and the catalogue's offers when read.
AdapterFacts present(std::optional<std::vector<Offer>> offers = std::nullopt) {
  AdapterFacts f;
  // This is the vendor value the report cases accept; any other value, such as 0x7AFE, is refused
  // as another vendor's function.
  f.vendor = 0x15B3;
  // std::nullopt means the catalogue has not been read yet, and decide_flash answers it with
  // kNeedOffers; an empty vector means the catalogue was read and offers nothing.
  f.offers = std::move(offers);
  return f;
}

template <typename T, typename Change>
T with(T value, Change change) {
  // The change works on the by-value copy, so a const case table can derive variants, such as
  // closed facts, without touching the original.
  change(value);
  return value;
}

// kSame equals the default installed 2.10.700; kOld is older and kNew newer, so one offer list can
// yield an upgrade, a rewrite or a downgrade. Versions compare by component, so 2.10.1000 is above
// 2.9.1000 wherever each sits in the catalogue.
const Version kOld{2, 9, 1000}, kSame{2, 10, 700}, kNew{2, 10, 1000};

// Fields left out keep these defaults, so a report case listing only verdict and rule also expects
// no reason, no burn and no stop. offer is an index into the record's offers; an empty argv leaves
// the burn's arguments unchecked.
struct Expect {
  Verdict verdict;
  Rule rule;
  Outcome outcome = Outcome::kNotReached;
  std::string reason = "";
  std::optional<size_t> offer = std::nullopt;  // the chosen offer, when one is
  Argv argv = {};                              // when given: the burn's argument vector
  bool default_yes = false;
  bool shows_offers = false;
  bool stops_run = false;
};

struct Case {
  const char* what;
  AdapterRecord nic;
  FlashSource source;
  int32_t options;
  AdapterFacts facts;
  Expect expect;
};

void check(const Case& c, bool system_tool = false) {
  SCOPED_TRACE(c.what);
  // Burns for report devices are always silent, as are burns under -s; the third setting picks the
  // system flash tool.
  const bool silent_tool = (c.options & kOptSilent) || c.source == FlashSource::kReport;
  const FlashDecision d = decide_flash(c.nic, c.source, FlashSettings{c.options, silent_tool, system_tool}, c.facts);
  const Expect& e = c.expect;
  EXPECT_EQ(c.source, d.source);
  // The enums are cast to int so that gtest can print them.
  EXPECT_EQ(static_cast<int>(e.verdict), static_cast<int>(d.verdict));
  EXPECT_EQ(static_cast<int>(e.rule), static_cast<int>(d.rule));
  EXPECT_EQ(static_cast<int>(e.outcome), static_cast<int>(d.outcome));
  EXPECT_EQ(e.reason, d.reason);
  EXPECT_EQ(e.default_yes, d.default_yes);
  EXPECT_EQ(e.shows_offers, d.shows_offers);
  EXPECT_EQ(e.stops_run, d.stops_run);
  // The ASSERT ends the case when only one side has a burn, so *e.offer and d.burn are read below
  // only when both exist. A decision can carry a burn without flashing: an up-to-date skip, a
  // refusal and a question all still name the chosen offer.
  ASSERT_EQ(e.offer.has_value(), d.burn.has_value());
  if (!d.burn) return;
  EXPECT_EQ(*e.offer, d.burn->offer);
  if (!e.argv.empty()) {
    EXPECT_EQ(e.argv, d.burn->argv);
  }
  // In every case the command text must follow from the program and argv.
  EXPECT_EQ(burn_command_text(d.burn->program, d.burn->argv), d.burn->command_text);
  // The argument vector ends with -i, the image and b, so its second-to-last element is the image
  // path.
  EXPECT_EQ(d.burn->argv[d.burn->argv.size() - 2], d.burn->image_path);
}

// The expected argument vector for the packaged tool: -s only for a silent burn, then -y, -d with
// kBus, -i with the image under ./nic_fw/, and b last.
Argv burn(const std::string& image, bool silent) {
  Argv a{"vxtflint"};
  if (silent) a.push_back("-s");
  a.insert(a.end(), {"-y", "-d", kBus, "-i", "./nic_fw/" + image, "b"});
  return a;
}

const std::string kNoImage = "the catalogue names no image file";

// The cases show the order in which rules are checked. A failed query is refused before offers
// count, and a second function is skipped. After the answer c nothing more is asked. Under -s
// alone, an adapter offered nothing newer is skipped before its image is checked, as the n/a case
// shows. Otherwise the chosen offer's image is checked. -s -f and -y flash whatever the version.
// No option, -f alone and -p all ask, with a default of yes only when the offer is newer.
TEST(DecideFlash, InventoryRecordsInEveryUpdateForm) {
  using enum Verdict;
  const AdapterRecord newer = adapter({offer(kOld, "old.bin"), offer(kNew, "new.bin")});
  const AdapterRecord same = adapter({offer(kOld, "old.bin"), offer(kSame, "same.bin")});
  const AdapterRecord older = adapter({offer(kOld, "old.bin")});
  // -s -f is spelled force here; -f alone is tested separately, and it asks.
  const int32_t silent = kOptSilent, force = kOptSilent | kOptForce, yes = kOptAssumeYes;
  const AdapterFacts none;
  // selection_closed models an earlier answer c in the same run.
  const AdapterFacts closed = with(AdapterFacts{}, [](AdapterFacts& f) { f.selection_closed = true; });
  const std::string up_to_date = "no newer version is offered";
  // The chosen offer is the highest version, and the first of equal ones (b.bin at index 1, not
  // c.bin). Image names n/a, empty or absent are refused as no image file. An absolute name, or
  // one climbing out through .., lies outside nic_fw/, but .. inside a name is allowed. ./nic_fw/
  // adds 9 characters: 991 f's make a 1000-character path, which is refused, and 990 make 999,
  // which is accepted. A question whose yes would be refused is still asked, with the refusal held
  // in rule and outcome.
  const Case cases[] = {
      {"nothing offered", adapter({}), FlashSource::kInventory, silent, none,
       {kSkip, Rule::kNothingOffered, Outcome::kNotOffered, "the catalogue offers no image for this adapter"}},
      {"a function that is no adapter", with(adapter({}), [](AdapterRecord& n) { n.flags = 0; }), FlashSource::kInventory,
       0, none, {kSkip, Rule::kNothingOffered, Outcome::kNotOffered, "the catalogue offers no image for this adapter"}},
      // A function that could not be judged, in every form and before its offers count;
      // a second function of an adapter, left alone in every form.
      {"-s -f: a failed query, refused as a failure", with(newer, [](AdapterRecord& n) {
         // Clearing the flags as well shows that a failed query is refused, not treated as nothing
         // offered, even with a newer offer listed.
         n.flags = 0;
         n.query_failure = "query failed: error: device busy";
       }),
       FlashSource::kInventory, force, none, {kRefuse, Rule::kQueryFailed, Outcome::kFailed, "query failed: error: device busy"}},
      {"interactive: a failed query", with(adapter({}), [](AdapterRecord& n) { n.query_failure = "query failed: x"; }),
       FlashSource::kInventory, 0, closed, {kRefuse, Rule::kQueryFailed, Outcome::kFailed, "query failed: x"}},
      {"-y: a second function", with(newer, [](AdapterRecord& n) { n.second_function_of = "0000:7a:00.0"; }),
       FlashSource::kInventory, yes, none,
       {kSkip, Rule::kSecondFunction, Outcome::kNotReached, "second function of 0000:7a:00.0"}},
      {"after the answer c", newer, FlashSource::kInventory, 0, closed,
       {kSkip, Rule::kAfterAnswerC, Outcome::kDeclined, "not asked after the answer c"}},
      {"-s: newer offered", newer, FlashSource::kInventory, silent, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("new.bin", true), false, true}},
      {"-s: only the installed version, skipped silently", same, FlashSource::kInventory, silent, none,
       {kSkip, Rule::kSilentUpToDate, Outcome::kUpToDate, up_to_date, 1, {}, false, true}},
      {"-s: only older versions, skipped silently", older, FlashSource::kInventory, silent, none,
       {kSkip, Rule::kSilentUpToDate, Outcome::kUpToDate, up_to_date, 0, {}, false, true}},
      {"-s: skipped silently before any image check", adapter({offer(kSame, "n/a")}), FlashSource::kInventory, silent,
       none, {kSkip, Rule::kSilentUpToDate, Outcome::kUpToDate, up_to_date, 0, {}, false, true}},
      {"-s -f: rewrite", same, FlashSource::kInventory, force, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("same.bin", true), false, true}},
      {"-s -f: downgrade", older, FlashSource::kInventory, force, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 0, burn("old.bin", true), false, true}},
      {"-y: rewrite without asking", same, FlashSource::kInventory, yes, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("same.bin", false), false, true}},
      {"no option: asked, default yes when newer", newer, FlashSource::kInventory, 0, none,
       {kAsk, Rule::kFlash, Outcome::kNotReached, "", 1, burn("new.bin", false), true, true}},
      {"no option: asked, default no when not newer", same, FlashSource::kInventory, 0, none,
       {kAsk, Rule::kFlash, Outcome::kNotReached, "", 1, {}, false, true}},
      {"-f alone asks", older, FlashSource::kInventory, kOptForce, none,
       {kAsk, Rule::kFlash, Outcome::kNotReached, "", 0, {}, false, true}},
      {"-p asks", newer, FlashSource::kInventory, kOptPlain, none,
       {kAsk, Rule::kFlash, Outcome::kNotReached, "", 1, {}, true, true}},
      {"asked, a yes would be refused", adapter({offer(kNew, "/tmp/x.bin")}), FlashSource::kInventory, 0, none,
       {kAsk, Rule::kImageOutside, Outcome::kRefused, "image /tmp/x.bin is outside nic_fw/", 0, {}, true, true}},
      {"2.10 is above 2.9, not last in the catalogue", adapter({offer(kNew, "a.bin"), offer(kOld, "b.bin")}, kOld),
       FlashSource::kInventory, silent, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 0, burn("a.bin", true), false, true}},
      {"first of equal highest versions", adapter({offer(kOld, "a.bin"), offer(kNew, "b.bin"), offer(kNew, "c.bin")}),
       FlashSource::kInventory, silent, none,
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("b.bin", true), false, true}},
      {"image named n/a", adapter({offer(kNew, "n/a")}), FlashSource::kInventory, silent, none,
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 0, burn("n/a", true), false, true}},
      {"empty image name", adapter({offer(kNew, "")}), FlashSource::kInventory, yes, none,
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 0, {}, false, true}},
      {"no image name", adapter({offer(kSame, std::nullopt)}), FlashSource::kInventory, force, none,
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 0, {}, false, true}},
      {"absolute image name", adapter({offer(kNew, "/tmp/evil.bin")}), FlashSource::kInventory, silent, none,
       {kRefuse, Rule::kImageOutside, Outcome::kRefused, "image /tmp/evil.bin is outside nic_fw/", 0, {}, false, true}},
      {"image name climbing out", adapter({offer(kNew, "sub/../../x.bin")}), FlashSource::kInventory, silent, none,
       {kRefuse, Rule::kImageOutside, Outcome::kRefused, "image sub/../../x.bin is outside nic_fw/", 0, {}, false,
        true}},
      {"dots inside a name stay allowed", adapter({offer(kNew, "a..b/..c.bin")}), FlashSource::kInventory, silent,
       none, {kFlash, Rule::kFlash, Outcome::kNotReached, "", 0, burn("a..b/..c.bin", true), false, true}},
      {"image path of 1000 characters", adapter({offer(kNew, std::string(991, 'f'))}), FlashSource::kInventory, yes,
       none,
       {kRefuse, Rule::kImagePathTooLong, Outcome::kRefused, "image file name too long (1000 characters)", 0, {},
        false, true}},
      {"image path of 999 characters", adapter({offer(kNew, std::string(990, 'f'))}), FlashSource::kInventory, yes,
       none, {kFlash, Rule::kFlash, Outcome::kNotReached, "", 0, {}, false, true}},
  };
  // Every case here runs with the packaged tool, check's default.
  for (const Case& c : cases) check(c);
}

TEST(DecideFlash, ReportDevicesInTheOrderTheirChecksRun) {
  using enum Verdict;
  // The catalogue lists new before old, and the chosen offer is index 0 because of its version,
  // not its position.
  const std::vector<Offer> offers{offer(kNew, "new.bin"), offer(kOld, "old.bin")};
  // The Pellam set puts the newer offer second, so a looked-up image is flashed as offer index 1.
  const std::vector<Offer> pellam{offer(kOld, "Pellam_old.bin"), offer(kNew, "Pellam_new.bin")};
  // Builds facts with the Pellam offers already read and a lookup result: its status and the image
  // it named, which may be none.
  const auto looked_up = [&](int status, text image) {
    return with(present(pellam), [&](AdapterFacts& f) { f.lookup = ImageLookup{status, image}; });
  };
  const std::string lookup_failed = "the image-lookup program found no image";
  const FlashSource report = FlashSource::kReport;
  const int32_t u = kOptUpdateReport;
  // The cases show the report checks in order. A stopped run skips the device unless it is a later
  // listing. The address format is checked next, even for a device not asked to flash, and later
  // listings come after that. Only for a device asked to flash is a function of this vendor
  // required at the address. The offers must then be read. A device not asked to flash is skipped
  // with its chosen offer named. A Pellam image on the chosen offer needs the lookup, whose
  // failure stops the run even for an unasked device. A looked-up image still passes the image
  // checks.
  const Case cases[] = {
      {"an earlier device stopped the run", device(), report, u,
       with(present(offers), [](AdapterFacts& f) { f.run_stopped = true; }), {kSkip, Rule::kNotReached}},
      {"a later listing stays one after the stop", device(), report, u,
       with(present(offers), [](AdapterFacts& f) { f.run_stopped = f.later_listing = true; }),
       {kSkip, Rule::kLaterListing}},
      {"malformed address", device("0000:7a;reboot:00.0"), report, u, present(offers),
       {kRefuse, Rule::kBadAddress, Outcome::kRefused, "no valid PCI address \"0000:7a;reboot:00.0\""}},
      {"malformed address, flash not asked", device("7a:00.0", false), report, u, present(offers),
       {kRefuse, Rule::kBadAddress, Outcome::kRefused, "no valid PCI address \"7a:00.0\""}},
      {"later listing", device(), report, u, with(present(), [](AdapterFacts& f) { f.later_listing = true; }),
       {kSkip, Rule::kLaterListing}},
      {"no function there", device(), report, u, AdapterFacts{},
       {kRefuse, Rule::kNoFunction, Outcome::kRefused, "no PCI function 0000:7a:00.0 on this server"}},
      {"another vendor's function", device(), report, u,
       with(present(), [](AdapterFacts& f) { f.vendor = 0x7AFE; }),
       {kRefuse, Rule::kForeignFunction, Outcome::kRefused,
        "PCI function 0000:7a:00.0 is not a Veltrix device (vendor 7afe)"}},
      {"no function, flash not asked: not checked", device(kBus, false), report, u, AdapterFacts{},
       {kNeedOffers, Rule::kPending}},
      {"the offers are read next", device(), report, u, present(), {kNeedOffers, Rule::kPending}},
      {"nothing offered", device(), report, u, present(std::vector<Offer>{}),
       {kSkip, Rule::kNothingOffered, Outcome::kNotOffered, "the catalogue offers no image for this adapter"}},
      {"flash: the highest offer, silently, never asked", device(), report, u, present(offers),
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 0, burn("new.bin", true)}},
      {"flash not asked", device(kBus, false), report, u, present(offers),
       {kSkip, Rule::kNotAskedByReport, Outcome::kDeclined, "the report does not ask for a flash", 0}},
      {"a Pellam image asks the lookup", device(), report, u, present(pellam), {kNeedImageLookup, Rule::kPending}},
      {"only the chosen offer's image is looked up",
       device(), report, u, present(std::vector<Offer>{offer(kOld, "Pellam_old.bin"), offer(kNew, "new.bin")}),
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("new.bin", true)}},
      {"the looked-up image is flashed", device(), report, u, looked_up(0, "fw_image.bin"),
       {kFlash, Rule::kFlash, Outcome::kNotReached, "", 1, burn("fw_image.bin", true)}},
      {"the lookup knows no image", device(), report, u, looked_up(1, std::nullopt),
       {kRefuse, Rule::kImageLookupFailed, Outcome::kFailed, lookup_failed, std::nullopt, {}, false, false, true}},
      {"the lookup names none", device(), report, u, looked_up(0, std::nullopt),
       {kRefuse, Rule::kImageLookupFailed, Outcome::kFailed, lookup_failed, std::nullopt, {}, false, false, true}},
      {"the lookup names an empty one", device(), report, u, looked_up(0, ""),
       {kRefuse, Rule::kImageLookupFailed, Outcome::kFailed, lookup_failed, std::nullopt, {}, false, false, true}},
      {"the lookup failed", device(), report, u, looked_up(2, "fw_image.bin"),
       {kRefuse, Rule::kImageLookupFailed, Outcome::kFailed, lookup_failed, std::nullopt, {}, false, false, true}},
      {"the lookup fails for a device not asked to flash too", device(kBus, false), report, u, looked_up(1, "x"),
       {kRefuse, Rule::kImageLookupFailed, Outcome::kFailed, lookup_failed, std::nullopt, {}, false, false, true}},
      {"the lookup names n/a", device(), report, u, looked_up(0, "n/a"),
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 1}},
      {"empty image name", device(), report, u, present(std::vector<Offer>{offer(kNew, "")}),
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 0}},
      {"image named n/a", device(), report, u, present(std::vector<Offer>{offer(kNew, "n/a")}),
       {kRefuse, Rule::kNoImageFile, Outcome::kRefused, kNoImage, 0}},
      {"image name climbing out", device(), report, u, present(std::vector<Offer>{offer(kNew, "../x.bin")}),
       {kRefuse, Rule::kImageOutside, Outcome::kRefused, "image ../x.bin is outside nic_fw/", 0}},
      {"image path too long", device(), report, u, present(std::vector<Offer>{offer(kNew, std::string(991, 'f'))}),
       {kRefuse, Rule::kImagePathTooLong, Outcome::kRefused, "image file name too long (1000 characters)", 0}},
  };
  // Report burns are silent here through check's silent_tool, whatever the options.
  for (const Case& c : cases) check(c);
}

// The kind compares the chosen offer with the installed 2.10.700: kNew gives an upgrade, kSame a
// rewrite, and an older offer alone a downgrade. With the system tool the program is
// /usr/bin/flint and argv[0] its bare name, flint.
TEST(DecideFlash, KindOfTheChosenOfferAndTheSystemTool) {
  const struct {
    AdapterRecord nic;
    FlashKind kind;
  } cases[] = {
      {adapter({offer(kOld, "a.bin"), offer(kNew, "b.bin")}), FlashKind::kUpgrade},
      {adapter({offer(kOld, "a.bin"), offer(kSame, "b.bin")}), FlashKind::kRewrite},
      {adapter({offer(kOld, "a.bin")}), FlashKind::kDowngrade},
  };
  for (const auto& c : cases) {
    // -y flashes without asking whatever the version, so every case here has a burn to inspect.
    const FlashDecision d = decide_flash(c.nic, FlashSource::kInventory, FlashSettings{kOptAssumeYes, false, true}, {});
    ASSERT_TRUE(d.burn);
    EXPECT_EQ(c.kind, d.burn->kind);
    EXPECT_EQ("/usr/bin/flint", d.burn->program);
    EXPECT_EQ("flint", d.burn->argv[0]);
  }
  EXPECT_STREQ("upgrade", flash_kind_name(FlashKind::kUpgrade));
  EXPECT_STREQ("rewrite", flash_kind_name(FlashKind::kRewrite));
  EXPECT_STREQ("downgrade", flash_kind_name(FlashKind::kDowngrade));
}

// settle_answer turns an asked decision into a final one. Yes flashes, unless the asked decision
// held a refusal, which it then keeps. c flashes and closes the selection, which later records see
// as selection_closed. n skips, counted as up to date when nothing newer was offered and as
// declined otherwise. q skips and cancels the run. The burn stays attached in every case.
TEST(SettleAnswer, WhatEachAnswerLeadsTo) {
  // No option, no silence and the packaged tool, so decide_flash asks for each of the three
  // records.
  const FlashSettings interactive{0, false, false};
  const FlashDecision newer =
      decide_flash(adapter({offer(kNew, "new.bin")}), FlashSource::kInventory, interactive, {});
  const FlashDecision same = decide_flash(adapter({offer(kSame, "same.bin")}), FlashSource::kInventory, interactive, {});
  const FlashDecision outside =
      decide_flash(adapter({offer(kNew, "../x.bin")}), FlashSource::kInventory, interactive, {});
  // The cases below depend on newer being a question, not a flash.
  ASSERT_EQ(Verdict::kAsk, newer.verdict);
  const struct {
    const char* what;
    const FlashDecision& asked;
    Answer answer;
    Verdict verdict;
    Rule rule;
    Outcome outcome;
    std::string reason;
    bool cancels, closes;
  } cases[] = {
      {"yes", newer, Answer::kYes, Verdict::kFlash, Rule::kFlash, Outcome::kNotReached, "", false, false},
      {"c", same, Answer::kCurrent, Verdict::kFlash, Rule::kFlash, Outcome::kNotReached, "", false, true},
      {"yes to a refused image", outside, Answer::kYes, Verdict::kRefuse, Rule::kImageOutside, Outcome::kRefused,
       "image ../x.bin is outside nic_fw/", false, false},
      {"no, newer offered", newer, Answer::kNo, Verdict::kSkip, Rule::kAnsweredNo, Outcome::kDeclined, "answered n",
       false, false},
      {"no, nothing newer", same, Answer::kNo, Verdict::kSkip, Rule::kAnsweredNo, Outcome::kUpToDate,
       "no newer version is offered", false, false},
      {"no to a refused image", outside, Answer::kNo, Verdict::kSkip, Rule::kAnsweredNo, Outcome::kDeclined,
       "answered n", false, false},
      {"quit", newer, Answer::kQuit, Verdict::kSkip, Rule::kAnsweredQuit, Outcome::kDeclined,
       "answered q: the run was cancelled", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FlashDecision d = settle_answer(c.asked, c.answer);
    EXPECT_EQ(c.verdict, d.verdict);
    EXPECT_EQ(c.rule, d.rule);
    EXPECT_EQ(c.outcome, d.outcome);
    EXPECT_EQ(c.reason, d.reason);
    EXPECT_EQ(c.cancels, d.cancels_run);
    EXPECT_EQ(c.closes, d.closes_selection);
    EXPECT_TRUE(d.burn);
  }
  // A decision that asked nothing stays as it is.
  const FlashDecision flash =
      decide_flash(adapter({offer(kNew, "new.bin")}), FlashSource::kInventory, FlashSettings{kOptSilent, true, false}, {});
  // Even q neither turns this flash into a skip nor cancels the run.
  EXPECT_EQ(Verdict::kFlash, settle_answer(flash, Answer::kQuit).verdict);
  EXPECT_FALSE(settle_answer(flash, Answer::kQuit).cancels_run);
}

// A listing counts as later only when it asks for a flash and an earlier listing of the same
// address, compared ignoring case, also asked. Traced: 7A at index 2 repeats 7a at 0. 7b at 3 is
// first, because 7b at 1 asked nothing, so 7b at 4 is later. 7a at 7 asks nothing and is not
// marked. The malformed 7c;x listings are never marked.
TEST(LaterListings, SecondListingOfAnAddressAskingForAFlashCaseIgnored) {
  const std::vector<AdapterRecord> devices{device("0000:7a:00.0"),        device("0000:7b:00.0", false),
                                      device("0000:7A:00.0"),        device("0000:7b:00.0"),
                                      device("0000:7b:00.0"),        device("0000:7c;x:00.0"),
                                      device("0000:7c;x:00.0"),      device("0000:7a:00.0", false)};
  EXPECT_EQ((std::vector<bool>{false, false, true, false, true, false, false, false}), later_listings(devices));
}

// The program is a path and argv[0] its bare name; silence adds only -s. The image path, with its
// space and semicolon, stays a single argument.
TEST(BurnArgv, ProgramAndArgumentsByToolAndSilence) {
  struct Case {
    bool system_tool, silent;
    const char* program;
    Argv argv;
  };
  const std::string bus = "0000:03:00.0", img = "./nic_fw/fw a;b.bin";
  const Case cases[] = {
      {false, true, "./nic_fw/vxtflint", {"vxtflint", "-s", "-y", "-d", bus, "-i", img, "b"}},
      {false, false, "./nic_fw/vxtflint", {"vxtflint", "-y", "-d", bus, "-i", img, "b"}},
      {true, true, "/usr/bin/flint", {"flint", "-s", "-y", "-d", bus, "-i", img, "b"}},
      {true, false, "/usr/bin/flint", {"flint", "-y", "-d", bus, "-i", img, "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.program, burn_program(c.system_tool));
    EXPECT_EQ(c.argv, burn_argv(c.system_tool, c.silent, bus, img)) << c.system_tool << c.silent;
  }
}

// The command text puts the program path in place of argv[0], then the remaining arguments joined
// by single spaces.
TEST(BurnCommandText, ProgramThenArgumentsAfterArgvZero) {
  EXPECT_EQ("./nic_fw/vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/x.bin b",
            burn_command_text("./nic_fw/vxtflint", burn_argv(false, true, "0000:03:00.0", "./nic_fw/x.bin")));
}

}  // namespace

// The waves of burns side by side: at most N in listing order, never two functions of
// one PCI device in one wave (the letters' case ignored).
TEST(BurnWaves, AtMostNInOrderNeverTwoFunctionsOfOneDevice) {
  using Waves = std::vector<std::vector<size_t>>;
  const std::vector<std::string> five = {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0", "0000:06:00.0",
                                         "0000:07:00.0"};
  // Five distinct devices, two at a time: waves fill in listing order, and the last one holds the
  // remainder.
  EXPECT_EQ((Waves{{0, 1}, {2, 3}, {4}}), burn_waves(five, 2));
  EXPECT_EQ((Waves{{0, 1, 2, 3, 4}}), burn_waves(five, 16));
  EXPECT_EQ((Waves{{0}, {1}, {2}, {3}, {4}}), burn_waves(five, 1));
  // 03:00.0 and 03:00.1 are one device, so index 0 waits alone. 0A:00.0 and 0a:00.1 are one device
  // when case is ignored, so index 4 opens a third wave, though the second holds only three of the
  // four allowed.
  EXPECT_EQ((Waves{{0}, {1, 2, 3}, {4}}),
            burn_waves({"0000:03:00.0", "0000:03:00.1", "0000:04:00.0", "0000:0A:00.0", "0000:0a:00.1"}, 4));
  // No addresses give no waves.
  EXPECT_EQ(Waves{}, burn_waves({}, 4));
  // The device key is the address lowercased, without its function number.
  EXPECT_EQ("0000:0a:00", pci_device_of("0000:0A:00.1"));
}
