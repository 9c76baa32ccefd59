#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "current_table.h"
#include "error.h"
#include "flash_history.h"
#include "help_text.h"
#include "json_output.h"
#include "long_options.h"
#include "options.h"
#include "output.h"
#include "package_check.h"
#include "plan.h"
#include "quillex_version.h"
#include "report_reader.h"
#include "report_writer.h"
#include "run_context.h"
#include "run_end.h"
#include "secure_boot.h"
#include "signals.h"
#include "stdout_aside.h"
#include "text.h"
#include "update.h"

namespace {
const char* const kToolNotice = "Copyright (c) 2026 the quillex developers. All rights reserved.";
constexpr size_t kMaxReportPath = 4095;

void rewrite_slash(char* arg, bool allow_F, bool allow_dus) {
  static const char* const kForms[][2] = {{"/d", "-d"}, {"/u", "-u"}, {"/s", "-s"}, {"/F", "-F"}};
  for (const auto& f : kForms) {
    bool is_F = f[0][1] == 'F';
    if ((is_F && !allow_F) || (!is_F && !allow_dus)) continue;
    if (strcmp(arg, f[0]) == 0) {
      memcpy(arg, f[1], 2);
      return;
    }
  }
}

bool bad_first(const char* arg) { return strchr(arg, '-') == nullptr || strlen(arg) == 1; }

std::string too_many_arguments(int argc) {
  return strformat("%d arguments given; at most two are accepted: the options in one argument (for example -sf) "
                   "and a report path",
                   argc - 1);
}
}  // namespace

int verify_cmd_line_options(int argc, char** pargv, std::string* report_path, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (argc < 1 || argc > 4) {
    *why = too_many_arguments(argc);
    return kArgsReject;
  }
  if (argc == 4) {
    const char* third = pargv[3];
    bool ok = strstr(pargv[1], "eth") != nullptr && strcmp(pargv[2], "-bootenable") == 0 &&
              (strcmp(third, "rom") == 0 || strcmp(third, "iscsi") == 0 || strcmp(third, "disabled") == 0);
    *why = too_many_arguments(argc);
    return ok ? kArgsIgnore : kArgsReject;
  }
  if (argc == 1) return kArgsParse;
  const auto not_an_option = [why](const char* arg) {
    *why = "\"" + escape_controls(arg) + "\" is not an option";
    return kArgsReject;
  };
  if (argc == 2) {
    rewrite_slash(pargv[1], true, true);
    if (bad_first(pargv[1])) return not_an_option(pargv[1]);
    *report_path = kDefaultReport;
    return kArgsParse;
  }
  rewrite_slash(pargv[1], false, true);
  rewrite_slash(pargv[2], true, false);
  if (bad_first(pargv[1])) return not_an_option(pargv[1]);
  if (strlen(pargv[2]) > kMaxReportPath) {
    *why = strformat("the report path is longer than %zu characters", kMaxReportPath);
    return kArgsReject;
  }
  *report_path = pargv[2];
  return kArgsParse;
}

void usage() {
  print_message("USAGE: quillex [ -s ] [ -s [ -F ] ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n");
  print_message("\t With no option, interactively upgrade firmware. \n");
  print_message("\t -s  Silently upgrade firmware.\n");
  print_message("\t -y  Assume default repsonse for all prompts.\n");
  print_message("\t -d  Generates NIC Discovery xml file for currently installed version.\n");
  print_message("\t -c  Display currently installed firmware information.\n");
  print_message("\t -h  Display this help menu.\n");
}

std::string banner_text() {
  const std::string rule(98, '#');
  return "\n" + rule + "\n" + kToolTitle + "\n" + kToolNotice + "\n" + rule + "\n\n";
}

int reject_option_set(int32_t f) {
  auto has = [f](int32_t b) { return (f & b) != 0; };
  if (has(kOptSilent) && has(kOptCurrent | kOptPlain | kOptAssumeYes | kOptDiscover)) return 1;
  if (has(kOptForce) && has(kOptCurrent | kOptPlain | kOptAssumeYes | kOptDiscover | kOptUpdateReport)) return 1;
  if (has(kOptAssumeYes) && has(kOptCurrent | kOptForce | kOptPlain | kOptDiscover | kOptUpdateReport)) return 1;
  if (has(kOptPlain) && has(kOptCurrent | kOptSilent | kOptForce | kOptDiscover | kOptUpdateReport)) return 1;
  if (has(kOptCurrent) && (f & kOptionBits & ~kOptCurrent)) return 1;
  if (has(kOptDiscover) && (f & kOptionBits & ~kOptDiscover)) return 1;
  if (has(kOptUpdateReport) && has(kOptCurrent | kOptForce | kOptPlain | kOptAssumeYes | kOptDiscover)) return 1;
  return 0;
}

std::string option_set_conflict(int32_t f) {
  static const std::pair<int32_t, const char*> kNames[] = {
      {kOptCurrent, "-c"}, {kOptSilent, "-s"},   {kOptForce, "-f"},        {kOptPlain, "-p"},
      {kOptAssumeYes, "-y"}, {kOptDiscover, "-d"}, {kOptUpdateReport, "-u"}};
  for (size_t a = 0; a < std::size(kNames); ++a)
    for (size_t b = a + 1; b < std::size(kNames); ++b) {
      const int32_t pair = kNames[a].first | kNames[b].first;
      if ((f & pair) == pair && reject_option_set(pair))
        return std::string(kNames[a].second) + " and " + kNames[b].second + " cannot be combined";
    }
  return "these options cannot be combined";
}

Mode select_mode(int32_t f) {
  if (f & kOptCurrent) return Mode::Current;
  if (f & kOptDiscover) return Mode::Discover;
  if (f & kOptUpdateReport) return Mode::UpdateFromReport;
  return Mode::Update;
}

namespace {

// Option parsing proper: fills ctx.options. Returns 0 to go on, else the exit status.
int parse_options(int argc, char** argv, RunContext& ctx) {
  int c;
  while ((c = getopt(argc, argv, "hcsFfipydu:")) != -1) {
    switch (c) {
      case 'c': ctx.options |= kOptCurrent; break;
      case 's': ctx.options |= kOptSilent; ctx.silent_tool = true; break;
      case 'F':
      case 'f': ctx.options |= kOptForce; break;
      case 'p': ctx.options |= kOptPlain; break;
      case 'y': ctx.options |= kOptAssumeYes; break;
      case 'd': ctx.options |= kOptDiscover; break;
      case 'u': ctx.options |= kOptUpdateReport; break;
      case 'i': break;  // accepted and passed over
      case 'h': usage(); return 1;
      default:
        print_messagef("Unknown command line option: %c\n", c);
        usage();
        return 1;
    }
    // From here on the console stays quiet in the runs without a dialogue.
    set_console_quiet(ctx.has(kOptSilent | kOptDiscover | kOptUpdateReport));
  }
  return 0;
}

// The Secure Boot probe and what it means for the run. Returns 0 to go on, else the
// exit status. `quiet_json`: a JSON run says nothing on success and its reason on stderr.
int choose_flash_tool(RunContext& ctx, bool quiet_json) {
  auto refuse = [quiet_json](const char* msg) {
    if (quiet_json) write_error(std::string("quillex: ") + msg);
    else print_message(msg);
    return 1;
  };
  ctx.boot = get_boot_mode();
  switch (ctx.boot) {
    case kBootOff:
      if (!quiet_json) print_message("SecureBoot is disabled.\n");
      return 0;
    case kBootOnToolsReady:
      if (!quiet_json) print_message("SecureBoot is enabled.\n");
      ctx.system_tool = true;
      return 0;
    case kBootOnToolsMissing:
      ctx.results.note_failure("Secure Boot is enabled and the vxt and flint tools are not installed", RunResult::kFatal);
      return refuse("SecureBoot is enabled. vxt and flint tools are not available/installed for firmware flash.\n");
    default:
      ctx.results.note_failure("the Secure Boot state could not be determined", RunResult::kFatal);
      return refuse("Unable to determine the boot mode\n");
  }
}

}  // namespace

namespace {
// The mode driver's status; a log that lost entries turns success into status 2. A run
// that can flash records interrupts from here to its end, so that the reboot marker and
// the summary are still written after one; its steps end the run with 128 + signal.
int run_mode(RunContext& ctx) {
  const Mode mode = select_mode(ctx.options);
  std::optional<InterruptHold> interrupts;
  if (mode == Mode::Update || mode == Mode::UpdateFromReport) interrupts.emplace();
  int st = 0;
  switch (mode) {
    case Mode::Current: st = show_firmware_table(ctx); break;
    case Mode::Discover: st = run_discovery(ctx); break;
    case Mode::UpdateFromReport: st = read_discovery_report(ctx); break;
    case Mode::Update: st = run_update(ctx); break;
  }
  return end_run(ctx, st == 0 && ctx.log.lost_entries() ? 2 : st);
}

constexpr char kPackagedTool[] = "./nic_fw/vxtflint";

// What the long options alone decide, before the short-option rules: the package
// directory, --help and --version. Returns the exit status when the run ends here.
std::optional<int> run_long_only(const LongOptions& lo) {
  if (lo.package_dir && chdir(lo.package_dir->c_str()) != 0) {
    const int err = errno;
    write_error(strformat("quillex: cannot change to %s: %s\n", escape_controls(*lo.package_dir).c_str(),
                          strerror(err)));
    return 1;
  }
  if (lo.help) {
    const std::string_view text = quillex_help_text();
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (lo.version) {
    fputs("quillex " QUILLEX_VERSION "\n", stdout);
    return 0;
  }
  if (lo.history) {
    if (lo.rest_argc() > 1 || lo.plan || lo.summary_path) {
      write_error("quillex: --history works only alone or with --json\n");
      return 1;
    }
    return print_flash_history(lo.json);
  }
  return std::nullopt;
}

// Said once when the packaged flash tool that the run needs is not where it is looked for
// (the reason a failing run gives).
void check_packaged_tool(RunContext& ctx, const LongOptions& lo) {
  const bool needs_tool = !ctx.system_tool && !(lo.plan && select_mode(ctx.options) == Mode::UpdateFromReport);
  if (needs_tool && access(kPackagedTool, F_OK) != 0) {
    const std::string why =
        std::string(kPackagedTool) + " not found: run quillex in the firmware package directory or use -C";
    write_error("quillex: " + why + "\n");
    ctx.tool_missing = true;
    ctx.results.note_failure(why, RunResult::kFatal);
    ctx.results.note_said();
  }
}

// --plan and -c --json: the adapters are read with the console quiet and what the
// process writes meanwhile set aside; then the one document or table on stdout.
int run_reading_mode(RunContext& ctx, const LongOptions& lo, std::optional<StdoutAside>& aside) {
  if (!aside) aside.emplace();
  set_console_quiet(true);
  std::string doc;
  const int st = lo.plan ? make_plan(ctx, lo.json, &doc) : current_json(ctx, &doc);
  aside->restore();
  fwrite(doc.data(), 1, doc.size(), stdout);
  return st;
}

}  // namespace

int quillex_main(int argc, char** argv) {
  // A closed console must never cut a flash: writes to it fail instead of ending us.
  signal(SIGPIPE, SIG_IGN);
  LongOptions lo;
  if (auto err = extract_long_options(argc, argv, &lo)) {
    write_error(*err);
    return 1;
  }
  if (auto st = run_long_only(lo)) return *st;
  argc = lo.rest_argc();
  argv = lo.rest.data();

  RunContext ctx;
  ctx.summary_path = lo.summary_path.value_or("");
  ctx.allow_unsafe_package = lo.allow_unsafe_package;
  std::string refusal;
  int v = verify_cmd_line_options(argc, argv, &ctx.report_path, &refusal);
  if (v == kArgsIgnore) return 0;
  if (v != kArgsParse) {
    usage();
    return end_refused_run(ctx, refusal);
  }
  if (int st = parse_options(argc, argv, ctx)) return st;
  const Mode mode = select_mode(ctx.options);
  ctx.flashing = mode == Mode::Update || mode == Mode::UpdateFromReport;
  if (auto err = long_option_conflict(lo, ctx.options)) {
    write_error(*err);  // --summary may be the option refused: no summary
    return 1;
  }

  // A JSON run keeps stdout for its document alone.
  std::optional<StdoutAside> aside;
  if (lo.json) aside.emplace();
  if (!lo.json) fputs(banner_text().c_str(), stdout);
  const bool reading = lo.plan || lo.json;  // read-only: no summary, marker or reason line
  if (int st = choose_flash_tool(ctx, lo.json))
    return reading || reject_option_set(ctx.options) ? st : end_run(ctx, st);

  if (reject_option_set(ctx.options)) {
    usage();
    return end_refused_run(ctx, option_set_conflict(ctx.options));
  }
  check_packaged_tool(ctx, lo);
  if (int st = check_package(ctx, lo.allow_unsafe_package)) return reading ? st : end_run(ctx, st);
  if (lo.plan || lo.json) return run_reading_mode(ctx, lo, aside);
  return run_mode(ctx);
}
