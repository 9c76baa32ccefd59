// The update mode on the simulated server: the dialogue, the decision per adapter, the
// flash tool's argument vectors, the event log and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sim.h"

namespace {

using Argv = std::vector<std::string>;

// Builds one simulated PCI function from the fields the update tests vary. Everything else keeps
// the defaults of sim::Function. This file does not include e2e_support.h, so it does not clash
// with e2e::adapter.
sim::Function adapter(const std::string& addr, uint16_t device, const std::string& psid, const std::string& fw,
                      const std::string& mac) {
  sim::Function f;
  f.addr = addr;
  f.device = device;
  f.psid = psid;
  f.fw = fw;
  f.mac = mac;
  return f;
}

// Builds a catalogue entry. When no file is given, the image name is derived from the device id
// and version. For example, offer("Corvane", "7A15", ..., "14.32.1010") gets
// fw-7A15-14.32.1010.bin, the name that burn() expectations below repeat. Because of this default,
// an empty `file` can never produce an empty fwFile.
sim::CatalogueEntry offer(const std::string& name, const std::string& devid, const std::string& psid,
                          const std::string& rom, const std::string& file = "") {
  sim::CatalogueEntry e;
  e.name = name;
  e.devid = devid;
  e.psid = psid;
  e.rom = rom;
  e.fwFile = file.empty() ? "fw-" + devid + "-" + rom + ".bin" : file;
  return e;
}

// Adapter A at 0000:03:00.0 is offered a newer version; adapter B at 0000:05:00.0 is
// offered only the version it runs.
const sim::Function kA = adapter("0000:03:00.0", 0x7a17, "VLX0000000017", "16.33.1048", "02:5e:a7:a1:03:00");
// kA runs 16.33.1048 and is offered 16.35.2000, so it is outdated. kB is offered exactly the
// 14.32.1010 it already runs, so it is the up-to-date case.
const sim::Function kB = adapter("0000:05:00.0", 0x7a15, "VLX0000000015", "14.32.1010", "02:5e:a7:a1:05:00");
const sim::CatalogueEntry kOfferA = offer("Meridian dual-port", "7A17", "VLX0000000017", "16.35.2000");
const sim::CatalogueEntry kOfferB = offer("Corvane", "7A15", "VLX0000000015", "14.32.1010");

// Every machine here reports Secure Boot disabled. FlashOutcome.SecureBootRunsTheSystemFlashTool
// flips this line, together with the tool flags, to get the other tool.
sim::Machine machine(const std::vector<sim::Function>& functions, const std::vector<sim::CatalogueEntry>& catalogue) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = functions;
  m.catalogue = catalogue;
  return m;
}

// The exact argument vector expected for one burn, compared element by element against r.burns(),
// so order matters. For example, burn("0000:03:00.0", "x.bin", true) gives {"vxtflint", "-s",
// "-y", "-d", "0000:03:00.0", "-i", "./nic_fw/x.bin", "b"}. Argument zero is the bare tool name,
// whereas the event log shows ./nic_fw/vxtflint.
Argv burn(const std::string& addr, const std::string& image, bool silent = false) {
  Argv a{"vxtflint"};
  if (silent) a.push_back("-s");
  for (const char* s : {"-y", "-d"}) a.push_back(s);
  a.push_back(addr);
  a.push_back("-i");
  a.push_back("./nic_fw/" + image);
  a.push_back("b");
  return a;
}

// The console from the first adapter's version lines on (after the inventory).
std::string dialogue(const std::string& out) {
  // npos is the largest size_t, so min picks whichever marker comes first and gives npos only when
  // neither appears. An outdated first adapter starts at the "Repository has New" line; an
  // up-to-date one starts at its version line. On failure, the whole output is returned after a
  // marker, so the assertion message shows everything.
  size_t at = std::min(out.find("Repository has New"), out.find("\nCurrent Firmware Version"));
  return at == std::string::npos ? "<no dialogue>\n" + out : out.substr(at);
}

// What the flash tool stand-in prints for a successful burn (relayed to our console).
std::string burn_text(const std::string& from, const std::string& to) {
  std::string t = "\nInstalled version:  " + from + "\nImage version:      " + to + "\n\n";
  // Steps 0, 25, 50, 75 and 100 give five progress lines.
  for (int pct = 0; pct <= 100; pct += 25) t += "Burning image: " + std::to_string(pct) + "%\n";
  return t + "Image verified: OK\n\nnote: the new image takes effect after a reset or reboot\n";
}

// The event log with every entry's time replaced by "T".
std::string log_without_times(const std::string& log) {
  // Matches a bracketed ctime-style stamp such as "[Mon Jan  5 14:03:22 2025]". The day may be
  // space-padded, hence [ 0-9].
  static const std::regex kTime(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}\])");
  return std::regex_replace(log, kTime, "[T]");
}

// Console text after the banner.
std::string after_banner(const std::string& out) {
  // The last "#\n\n" marks the end of the banner, and the three characters are skipped. Quiet runs
  // are then compared on what follows alone.
  const size_t at = out.rfind("#\n\n");
  return at == std::string::npos ? "<no banner>\n" + out : out.substr(at + 3);
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search restarts one past each hit, so overlapping matches count: count("aaa", "aa") is 2.
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The letter in parentheses is the default taken on a bare Enter: y when a newer version is
// offered, n when the adapter is already up to date.
const std::string kAskY = "Would you like to flash the firmware?\n y/n/q (y):";
const std::string kAskN = "Would you like to flash the firmware?\n y/n/q (n):";
const std::string kNewerA =
    "Repository has New firmware version for interface 0000:03:00.0.................Please flash the newer "
    "version\n";
// The blank before each line feed is part of the program's exact output. Dropping it would break
// the whole-dialogue comparisons.
const std::string kVersionsA =
    "\nCurrent Firmware Version is 16.33.1048 on 0000:03:00.0 \n"
    "Repository has these firmware versions............[1] Image Version  16.35.2000\n";
const std::string kVersionsB =
    "\nCurrent Firmware Version is 14.32.1010 on 0000:05:00.0 \n"
    "Repository has these firmware versions............[1] Image Version  14.32.1010\n"
    "Repository doesn't have newer firmware version, Installed firmware version is the latest "
    "one..........Please Quit the updation.\n";
const std::string kFlashedA = "Firmware Flashed:\tSUCCESS  for interface 0000:03:00.0\n\n";
const std::string kReboot = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
const std::string kCancelled = "\nFirmware upgrade cancelled by User \n";
const std::string kErrors = "\nNIC firmware update completed with errors. \n";
const std::string kNotice = "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n";

// Checks the full console dialogue, the full event log and the single burn against exact text for
// one outdated and one up-to-date adapter.
TEST(UpdateDialogue, DefaultAnswersExactConsoleLogAndBurn) {
  sim::Server server(machine({kA, kB}, {kOfferA, kOfferB}));
  sim::Run r = server.run({}, "\n\n");  // Enter twice: yes for A, no for B
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kNewerA + kVersionsA + kAskY + burn_text("16.33.1048", "16.35.2000") + kFlashedA + kVersionsB + kAskN +
                kReboot,
            dialogue(r.out));
  // Each entry is the tag padded to twelve characters, then "[T] " once times are stripped. A
  // question entry holds the prompt, a blank, the answer given (empty here) and line feeds. The
  // notice is logged once, before the first flash. The success entry spells the MAC without
  // colons.
  EXPECT_EQ("[INFO]      [T] " + kAskY + " \n\n\n" +
                "[INFO]      [T] " + kNotice + "\n" +
                "[INFO]      [T] \nSelecting Meridian dual-port MAC: 02:5e:a7:a1:03:00 \n\n"
                "[INFO]      [T] MAC 025ea7a10300 Upgrade SUCCESS\n\n"
                "[INFO]      [T] Verified: 0000:03:00.0 reports firmware 16.35.2000 after the flash\n\n"
                "[WARNING]   [T] *** WARNING *** - Installed firmware is the latest firmware\n\n"
                "[INFO]      [T] " + kAskN + " \n\n\n",
            log_without_times(r.log));
  EXPECT_EQ((std::vector<Argv>{burn("0000:03:00.0", "fw-7A17-16.35.2000.bin")}), r.burns());
  // fw_version reads the simulated flash state: A moved to the offered version and B was never
  // burned.
  EXPECT_EQ("16.35.2000", server.fw_version("0000:03:00.0"));
  EXPECT_EQ("14.32.1010", server.fw_version("0000:05:00.0"));
  EXPECT_EQ("", r.err);
}

// One adapter per case, so each case tests a single answer. Per the table, y, YES and Enter under
// the default y flash. Answers such as "yes please" or the 3000-character line do not flash.
// "quit" gives status 3. The long answer is logged as its first 499 characters plus a length note.
TEST(UpdateDialogue, EachAnswerOfOneAdapter) {
  struct Case {
    bool newer;          // adapter A (default y) or B (up to date, default n)
    std::string input;
    bool flashed;
    int status;
    std::string logged;  // the answer as the exchange's log entry shows it
  };
  const std::string long_answer(3000, 'y');
  const Case cases[] = {
      {true, "y\n", true, 0, " y\n\n"},
      {true, "n\n", false, 0, " n\n\n"},
      {true, "\n", true, 0, " \n\n"},
      {false, "\n", false, 0, " \n\n"},
      {false, "y\n", true, 0, " y\n\n"},
      {false, "YES\n", true, 0, " YES\n\n"},
      {true, "n", false, 0, " n\n"},    // cut off by the end of input: still "n"
      {false, "y", true, 0, " y\n"},    // likewise "y", under the default "n"
      {true, "yes please\n", false, 0, " yes please\n\n"},
      {true, long_answer + "\ny\n", false, 0, " " + long_answer.substr(0, 499) + "... (3000 characters)\n\n"},
      {true, "quit\n", false, 3, " quit\n\n"},
  };
  for (const auto& c : cases) {
    // Only twenty characters go into the trace, so the 3000-character case stays readable.
    SCOPED_TRACE(c.input.substr(0, 20));
    sim::Server server(machine({c.newer ? kA : kB}, {c.newer ? kOfferA : kOfferB}));
    sim::Run r = server.run({}, c.input);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.flashed ? 1u : 0u, r.burns().size());
    EXPECT_TRUE(contains(log_without_times(r.log), "[INFO]      [T] " + (c.newer ? kAskY : kAskN) + c.logged + "\n"))
        << r.log.substr(0, 2000);
    // The console ends with the cancel text after a quit and with the reboot reminder after a
    // flash. Otherwise it ends with the prompt itself, since nothing follows an unflashed single
    // adapter. std::min keeps substr in range when the output is shorter than expected.
    const std::string end = c.status == 3 ? kCancelled : c.flashed ? kReboot : (c.newer ? kAskY : kAskN);
    EXPECT_EQ(end, r.out.substr(r.out.size() - std::min(r.out.size(), end.size())));
  }
}

// With no input at all, the run quits at the first prompt with status 3 and writes no event log.
// In contrast, an answered prompt is logged, as EachAnswerOfOneAdapter shows.
TEST(UpdateDialogue, EndOfInputQuitsBeforeAnything) {
  sim::Server server(machine({kA, kB}, {kOfferA, kOfferB}));
  sim::Run r = server.run({}, "");
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(kNewerA + kVersionsA + kAskY + "Unknown input problem!\nQuit...\n" + kCancelled, dialogue(r.out));
  EXPECT_TRUE(r.burns().empty());
  EXPECT_EQ("", r.log);
}

// The second adapter gets its own address, PSID, MAC and image name, so each burn is told apart.
// Quitting after a successful flash still ends on the cancel text, without the reboot reminder,
// and leaves the second adapter at its old version.
TEST(UpdateDialogue, QuitAfterAFirstFlashEndsWithTheCancelTextOnly) {
  sim::Function a2 = kA;
  a2.addr = "0000:05:00.0";
  a2.psid = "VLX0000000018";
  a2.mac = "02:5e:a7:a1:05:00";
  sim::Server server(machine(
      {kA, a2}, {kOfferA, offer("Meridian dual-port", "7A17", "VLX0000000018", "16.35.2000", "fw-7A17-16.35.2000-18.bin")}));
  sim::Run r = server.run({}, "y\nq\n");
  EXPECT_EQ(3, r.status);
  EXPECT_EQ((std::vector<Argv>{burn("0000:03:00.0", "fw-7A17-16.35.2000.bin")}), r.burns());
  const std::string tail = kAskY + kCancelled;
  EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
  EXPECT_FALSE(contains(r.out, "Please Reboot"));
  EXPECT_EQ("16.33.1048", server.fw_version("0000:05:00.0"));
}

// Answering "c" at the first prompt flashes that adapter and asks nothing more. The two later
// outdated adapters stay unflashed even though "y" answers follow, yet the run still ends with
// status 0 and the reboot reminder.
TEST(UpdateDialogue, AnswerCAtTheFirstOfThreeFlashesOnlyIt) {
  sim::Function b = kB, c = kB;
  b.fw = c.fw = "14.31.1014";
  c.addr = "0000:07:00.0";
  c.psid = "VLX0000000016";
  c.mac = "02:5e:a7:a1:07:00";
  sim::Server server(
      machine({kA, b, c}, {kOfferA, kOfferB, offer("Corvane", "7A15", "VLX0000000016", "14.32.1010")}));
  sim::Run r = server.run({}, "c\ny\ny\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<Argv>{burn("0000:03:00.0", "fw-7A17-16.35.2000.bin")}), r.burns());
  EXPECT_EQ(1u, count(r.out, "Would you like"));
  EXPECT_EQ(kNewerA + kVersionsA + kAskY + burn_text("16.33.1048", "16.35.2000") + kFlashedA + kReboot,
            dialogue(r.out));
}

// With -y the piped "n" answers are never read. The up-to-date B is burned as well, with the same
// version on both sides of its burn text.
TEST(UpdateDialogue, AssumeYesFlashesEveryAdapterWithoutAsking) {
  sim::Server server(machine({kA, kB}, {kOfferA, kOfferB}));
  sim::Run r = server.run({"-y"}, "n\nn\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<Argv>{burn("0000:03:00.0", "fw-7A17-16.35.2000.bin"),
                               burn("0000:05:00.0", "fw-7A15-14.32.1010.bin")}),
            r.burns());
  EXPECT_FALSE(contains(r.out, "Would you like"));
  EXPECT_FALSE(contains(r.log, "y/n/q"));
  EXPECT_EQ(kNewerA + kVersionsA + burn_text("16.33.1048", "16.35.2000") + kFlashedA + kVersionsB +
                burn_text("14.32.1010", "14.32.1010") + "Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n\n" +
                kReboot,
            dialogue(r.out));
  // One notice however many adapters are flashed; the success lines carry the MAC digits.
  EXPECT_EQ(1u, count(r.log, kNotice));
  EXPECT_TRUE(contains(r.log, "] MAC 025ea7a10300 Upgrade SUCCESS\n"));
  EXPECT_TRUE(contains(r.log, "] MAC 025ea7a10500 Upgrade SUCCESS\n"));
}

// Quiet runs print no dialogue, so the console after the banner must equal exactly the burn texts
// of the flashed adapters. Status 1 means nothing was flashed because every adapter was up to
// date. The "/s /F" case shows the slash and upper-case spellings are accepted.
TEST(SilentUpdate, UpToDateAdaptersAreSkippedByTheOptionsAlone) {
  struct Flash {
    std::string addr, image, from, to;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<sim::Function> functions;
    std::vector<Flash> flashed;
    int status;
  };
  // The swapped copies put the outdated adapter second. b2 keeps kB's PSID, so kOfferB matches it
  // too.
  sim::Function a_at_05 = kA, b_at_03 = kB, b2 = kB;
  a_at_05.addr = "0000:05:00.0";
  b_at_03.addr = "0000:03:00.0";
  b2.addr = "0000:07:00.0";
  b2.mac = "02:5e:a7:a1:07:00";
  const std::string img_a = "fw-7A17-16.35.2000.bin", img_b = "fw-7A15-14.32.1010.bin";
  const Case cases[] = {
      // Every adapter up to date: nothing flashed, status 1, no final text.
      {{"-s"}, {kB, b2}, {}, 1},
      // Whatever was flashed before, an up-to-date adapter is skipped, in either order.
      {{"-s"}, {kA, kB}, {{"0000:03:00.0", img_a, "16.33.1048", "16.35.2000"}}, 0},
      {{"-s"}, {b_at_03, a_at_05}, {{"0000:05:00.0", img_a, "16.33.1048", "16.35.2000"}}, 0},
      // Force flashes up-to-date adapters too.
      {{"-s", "-f"},
       {kA, kB},
       {{"0000:03:00.0", img_a, "16.33.1048", "16.35.2000"}, {"0000:05:00.0", img_b, "14.32.1010", "14.32.1010"}},
       0},
      {{"/s", "/F"},
       {b_at_03, b2},
       {{"0000:03:00.0", img_b, "14.32.1010", "14.32.1010"}, {"0000:07:00.0", img_b, "14.32.1010", "14.32.1010"}},
       0},
  };
  for (const auto& c : cases) {
    // The trace tells the cases apart by argument count alone, since the last case also has two
    // arguments.
    SCOPED_TRACE(c.args.size() == 1 ? "-s" : "-s -f");
    SCOPED_TRACE(c.functions[0].addr + " runs " + c.functions[0].fw);
    sim::Server server(machine(c.functions, {kOfferA, kOfferB}));
    sim::Run r = server.run(c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    std::vector<Argv> burns;
    std::string console;  // only the flash tool's own output reaches the console
    for (const auto& f : c.flashed) {
      // Quiet runs pass -s on to the flash tool.
      burns.push_back(burn(f.addr, f.image, true));
      console += burn_text(f.from, f.to);
    }
    EXPECT_EQ(burns, r.burns());
    EXPECT_EQ(console, after_banner(r.out));
  }
}

// The extra adapter's PSID matches no catalogue entry.
TEST(SilentUpdate, AdapterWithoutCatalogueMatchIsPassedOver) {
  sim::Function other = kB;
  other.device = 0x7a1b;
  other.addr = "0000:07:00.0";
  other.psid = "VLX0000000021";
  // Interactive: no question for it; silent: not counted as up to date, so status 0.
  sim::Server server(machine({kA, other}, {kOfferA}));
  sim::Run r = server.run({}, "y\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1u, count(r.out, "Would you like"));
  EXPECT_FALSE(contains(r.out, "on 0000:07:00.0"));
  EXPECT_EQ(1u, r.burns().size());

  // kB alone would give status 1. The unmatched adapter is not counted as up to date, so the run
  // gives 0.
  sim::Server silent(machine({kB, other}, {kOfferB}));
  r = silent.run({"-s"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.burns().empty());
}

// Whichever of two matching adapters fails, the run ends with status 2 and the errors line instead
// of the reboot reminder. Exactly one success is still logged.
TEST(FlashOutcome, FailedAndSuccessfulFlashesGiveStatus2InEitherOrder) {
  sim::Function a2 = kA;
  a2.addr = "0000:05:00.0";
  a2.psid = "VLX0000000018";
  a2.mac = "02:5e:a7:a1:05:00";
  const std::vector<sim::CatalogueEntry> cat = {
      kOfferA, offer("Meridian dual-port", "7A17", "VLX0000000018", "16.35.2000", "fw-7A17-16.35.2000-18.bin")};
  for (const char* failing : {"0000:03:00.0", "0000:05:00.0"}) {
    SCOPED_TRACE(failing);
    sim::Machine m = machine({kA, a2}, cat);
    m.burn_fail = {failing};
    sim::Server server(m);
    sim::Run r = server.run({}, "y\ny\n");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(2u, r.burns().size());
    const std::string tail = kErrors;
    EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
    EXPECT_FALSE(contains(r.out, "Please Reboot"));
    EXPECT_TRUE(contains(r.out, "error: burning failed: flash write verification failed at 0x00a40000"));  // relayed live
    // Each adapter has its own image file, so the logged command names the one that failed. The
    // command carries no -s because the run is interactive.
    const std::string file = failing == std::string("0000:03:00.0") ? "fw-7A17-16.35.2000.bin" : "fw-7A17-16.35.2000-18.bin";
    EXPECT_TRUE(contains(log_without_times(r.log), std::string("[ERROR]     [T] Upgrade failed\n ./nic_fw/vxtflint -y -d ") +
                                                       failing + " -i ./nic_fw/" + file + " b\n\n"))
        << r.log;
    EXPECT_EQ(1u, count(r.log, "Upgrade SUCCESS"));
    // The search in the tool's output is echoed; its scratch file is gone afterwards.
    std::smatch m_grep;
    // The echoed grep names a scratch file "/tmp/data" plus six characters. The captured name is
    // then looked for under the simulated temporary directory, which must no longer hold it.
    const std::regex grep_line(R"re(grep -i "PSID Mismatch" /tmp/(data[A-Za-z0-9]{6}) > /dev/null \n)re");
    ASSERT_TRUE(std::regex_search(r.out, m_grep, grep_line)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(server.tmp_dir() + "/" + m_grep[1].str()));
  }
}

// The image's PSID differs from the adapter's. The run reports status 2 and logs a not-supported
// error instead of "Upgrade failed", and the firmware stays unchanged.
TEST(FlashOutcome, PsidMismatchIsToldApart) {
  sim::CatalogueEntry wrong = kOfferA;
  wrong.image_psid = "VLX0000000099";
  sim::Server server(machine({kA}, {wrong}));
  sim::Run r = server.run({"-s"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(contains(r.out, "PSID Mismatch: the image is built for PSID VLX0000000099"));
  EXPECT_TRUE(contains(log_without_times(r.log),
                       "[ERROR]     [T] Fimware upgrade on this device is not supported\n ./nic_fw/vxtflint -s -y -d "
                       "0000:03:00.0 -i ./nic_fw/fw-7A17-16.35.2000.bin b\n\n"))
      << r.log;
  EXPECT_FALSE(contains(r.log, "Upgrade failed"));
  EXPECT_EQ("16.33.1048", server.fw_version("0000:03:00.0"));
}

// With Secure Boot on and only the system tool present, argument zero becomes "flint" and the rest
// is unchanged. Each pass uses a fresh server, so the second flash starts from the old version
// again.
TEST(FlashOutcome, SecureBootRunsTheSystemFlashTool) {
  sim::Machine m = machine({kA}, {kOfferA});
  m.mokutil_line = "SecureBoot enabled";
  m.vxt_present = true;
  m.system_flint_present = true;
  m.packaged_flint_present = false;
  for (bool quiet : {false, true}) {
    sim::Server server(m);
    sim::Run r = quiet ? server.run({"-s"}) : server.run({}, "y\n");
    EXPECT_EQ(0, r.status) << r.err;
    Argv expected = burn("0000:03:00.0", "fw-7A17-16.35.2000.bin", quiet);
    expected[0] = "flint";
    EXPECT_EQ((std::vector<Argv>{expected}), r.burns());
    EXPECT_EQ("16.35.2000", server.fw_version("0000:03:00.0"));
  }
}

// 2.10.700 must beat 2.9.1000, which only a component-wise numeric comparison gives; plain string
// order would not. Of the two equal highest offers, the first in catalogue order, first.bin, is
// flashed. All offers are still listed, numbered in catalogue order.
TEST(VersionChoice, HighestOfferedVersionFirstInCatalogueOrderAmongEquals) {
  sim::Function old = kA;
  old.fw = "2.9.1000";
  sim::Server server(machine({old}, {offer("Meridian", "7A17", "VLX0000000017", "2.9.1000", "old.bin"),
                                     offer("Meridian first", "7A17", "VLX0000000017", "2.10.700", "first.bin"),
                                     offer("Meridian second", "7A17", "VLX0000000017", "2.10.700", "second.bin")}));
  sim::Run r = server.run({}, "y\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "\nCurrent Firmware Version is 2.9.1000 on 0000:03:00.0 \n"
                       "Repository has these firmware versions............[1] Image Version  2.9.1000\n"
                       "[2] Image Version  2.10.700\n[3] Image Version  2.10.700\n" + kAskY))
      << r.out;
  EXPECT_EQ((std::vector<Argv>{burn("0000:03:00.0", "first.bin")}), r.burns());
  EXPECT_TRUE(contains(r.log, "\nSelecting Meridian first MAC: 02:5e:a7:a1:03:00 \n"));
  EXPECT_EQ("2.10.700", server.fw_version("0000:03:00.0"));
}

// An offer whose image name is "n/a" or empty names no file: in every mode it is refused
// before the flash tool runs, and the run fails. The update mode warns about "n/a" as it
// lists the offers and logs the refusal where the flash would have started.
TEST(VersionChoice, ImageWithoutFileNameIsRefusedInEveryMode) {
  const std::string in_update = "No image file is named for 0000:03:00.0 in nic_fw/NICFWData.xml, not flashed\n";
  const std::string in_report = "read_discovery_report: no image file for device 1 (0000:03:00.0); not flashed\n";
  struct Case {
    std::string image;
    Argv args;
    std::string refusal;
    size_t warnings;  // "Failed to get firmware image filename"
  } cases[] = {
      {"n/a", {"-s"}, in_update, 1},
      {"", {"-y"}, in_update, 0},
      {"n/a", {}, in_update, 1},  // answered y
      {"n/a", {"-u", "nicdiscovery.xml"}, in_report, 0},
      {"", {"-u", "nicdiscovery.xml"}, in_report, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.image + "\" " + (c.args.empty() ? "" : c.args[0]));
    // offer() would replace an empty name with the default, so fwFile is set directly.
    sim::CatalogueEntry e = offer("Meridian", "7A17", "VLX0000000017", "16.35.2000", c.image);
    e.fwFile = c.image;
    // A lower offer with a usable default image name sits beside the chosen one. Burns stay empty,
    // so the refusal is not avoided by falling back to it.
    sim::Server server(machine({kA}, {offer("Meridian", "7A17", "VLX0000000017", "16.34.1002"), e}));
    // The -u cases first need a -d run, which must exit 0, to produce the report the -u run reads.
    if (c.args.size() == 2) {
      ASSERT_EQ(0, server.run({"-d"}).status);  // the report of the adapter, action upgrade
    }
    Argv args = c.args;
    // Every run writes a summary file, read back at the end. The "y\n" input only matters for the
    // case with no options.
    args.insert(args.end(), {"--summary", "s.json"});
    const sim::Run r = server.run(args, "y\n");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(r.burns().empty());
    const std::string log = log_without_times(r.log);
    EXPECT_EQ(1u, count(log, "[ERROR]     [T] " + c.refusal)) << log;
    EXPECT_EQ(c.warnings,
              count(log, "[WARNING]   [T] Failed to get firmware image filename from nic_fw/NICFWData.xml\n"));
    if (c.args.size() != 2) {
      // Only the quiet case puts -s in the logged command; -y and interactive runs omit it.
      const std::string silent = c.args.empty() || c.args[0] == "-y" ? "" : "-s ";
      EXPECT_TRUE(contains(log, "Upgrade failed\n ./nic_fw/vxtflint " + silent + "-y -d 0000:03:00.0 -i ./nic_fw/" +
                                    c.image + " b\n"))
          << log;
    }
    const std::string summary = server.read_pkg_file("s.json");
    EXPECT_TRUE(
        contains(summary, "\"outcome\": \"refused\",\n      \"reason\": \"the catalogue names no image file\""))
        << summary;
  }
}

TEST(VersionChoice, OverlongImagePathIsRefusedNotCut) {
  // The 991-character name plus "./nic_fw/" (nine characters) makes the 1000 the log reports.
  // write_image is false, so no such file is created. The name is refused whole, and the failure
  // entry still starts with the command.
  sim::CatalogueEntry e = offer("Meridian", "7A17", "VLX0000000017", "16.35.2000", std::string(991, 'f'));
  e.write_image = false;
  sim::Server server(machine({kA}, {e}));
  sim::Run r = server.run({"-s"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.burns().empty());
  EXPECT_TRUE(contains(r.log, "] Image file name too long (1000 characters), not flashed\n"));
  EXPECT_TRUE(contains(r.log, "] Upgrade failed\n ./nic_fw/vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/fff"));
}

}  // namespace
