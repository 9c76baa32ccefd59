#include "cli.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "current_table.h"
#include "report_reader.h"
#include "report_writer.h"
#include "run_context.h"
#include "run_end.h"
#include "secure_boot.h"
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
}  // namespace

int verify_cmd_line_options(int argc, char** pargv, std::string* report_path) {
  if (argc < 1 || argc > 4) return kArgsReject;
  if (argc == 4) {
    const char* third = pargv[3];
    bool ok = strstr(pargv[1], "eth") != nullptr && strcmp(pargv[2], "-bootenable") == 0 &&
              (strcmp(third, "rom") == 0 || strcmp(third, "iscsi") == 0 || strcmp(third, "disabled") == 0);
    return ok ? kArgsIgnore : kArgsReject;
  }
  if (argc == 1) return kArgsParse;
  if (argc == 2) {
    rewrite_slash(pargv[1], true, true);
    if (bad_first(pargv[1])) return kArgsReject;
    *report_path = kDefaultReport;
    return kArgsParse;
  }
  rewrite_slash(pargv[1], false, true);
  rewrite_slash(pargv[2], true, false);
  if (bad_first(pargv[1])) return kArgsReject;
  if (strlen(pargv[2]) > kMaxReportPath) return kArgsReject;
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
// exit status.
int choose_flash_tool(RunContext& ctx) {
  ctx.boot = get_boot_mode();
  switch (ctx.boot) {
    case kBootOff: print_message("SecureBoot is disabled.\n"); return 0;
    case kBootOnToolsReady:
      print_message("SecureBoot is enabled.\n");
      ctx.system_tool = true;
      return 0;
    case kBootOnToolsMissing:
      print_message("SecureBoot is enabled. vxt and flint tools are not available/installed for firmware flash.\n");
      ctx.results.note_failure("Secure Boot is enabled and the vxt and flint tools are not installed");
      return 1;
    default:
      print_message("Unable to determine the boot mode\n");
      ctx.results.note_failure("the Secure Boot state could not be determined");
      return 1;
  }
}

}  // namespace

namespace {
// The mode driver's status; a log that lost entries turns success into status 2.
int run_mode(RunContext& ctx) {
  int st = 0;
  switch (select_mode(ctx.options)) {
    case Mode::Current: st = show_current(ctx); break;
    case Mode::Discover: st = discover_HW(ctx); break;
    case Mode::UpdateFromReport: st = read_discovery_report(ctx); break;
    case Mode::Update: st = fwupg(ctx); break;
  }
  return finish_run(ctx, st == 0 && ctx.log.lost_entries() ? 2 : st);
}
}  // namespace

namespace {
// TEMPORARY until the long-option layer is merged: takes --summary FILE out of argv.
int take_summary_option(int argc, char** argv, std::string* path) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--summary") == 0 && i + 1 < argc) {
      *path = argv[++i];
    } else if (strncmp(argv[i], "--summary=", 10) == 0) {
      *path = argv[i] + 10;
    } else {
      argv[out++] = argv[i];
    }
  }
  argv[out] = nullptr;
  return out;
}
}  // namespace

int quillex_main(int argc, char** argv) {
  // A closed console must never cut a flash: writes to it fail instead of ending us.
  signal(SIGPIPE, SIG_IGN);
  RunContext ctx;
  argc = take_summary_option(argc, argv, &ctx.summary_path);
  int v = verify_cmd_line_options(argc, argv, &ctx.report_path);
  if (v == kArgsIgnore) return 0;
  if (v != kArgsParse) {
    usage();
    return 1;
  }
  if (int st = parse_options(argc, argv, ctx)) return st;

  fputs(banner_text().c_str(), stdout);
  if (int st = choose_flash_tool(ctx)) return finish_run(ctx, st);

  if (reject_option_set(ctx.options)) {
    usage();
    return 1;
  }
  return run_mode(ctx);
}
