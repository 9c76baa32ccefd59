/*
 * Pulls the long options and -C out of argv before getopt sees it: flags and values go into
 * LongOptions, and every other argument is copied in order into rest, with argv[0] first and a
 * null pointer last. A short cluster ending in u carries its next argument through untouched, so a
 * report path spelled like "--plan" stays a path. long_option_conflict then checks the result
 * against the short option bits, using the parallel number parsed here.
 */
#include "long_options.h"

#include <cstring>
#include <string>
#include <string_view>

#include "options.h"

namespace {

// True when the short-option cluster `arg` ends in the option that takes the next
// argument as its value (the report path of -u).
bool takes_next_argument(std::string_view arg) {
  // "-su" gives true because its first u after the dash is the last character; "-us" and "-uu"
  // give false, and "--" clusters are excluded.
  if (arg == "/u") return true;
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  return arg.find('u', 1) == arg.size() - 1;
}

// The options that take a value, by every name they have.
std::optional<std::string>* value_slot(std::string_view name, LongOptions* out) {
  if (name == "--summary") return &out->summary_path;
  if (name == "--package-dir" || name == "-C") return &out->package_dir;
  if (name == "--parallel") return &out->parallel_text;
  return nullptr;
}

bool* flag_slot(std::string_view name, LongOptions* out) {
  if (name == "--help") return &out->help;
  if (name == "--version") return &out->version;
  if (name == "--plan") return &out->plan;
  if (name == "--json") return &out->json;
  if (name == "--allow-unsafe-package") return &out->allow_unsafe_package;
  if (name == "--history") return &out->history;
  return nullptr;
}

std::string needs_value(std::string_view name) { return "quillex: option " + std::string(name) + " needs a value\n"; }

// The value of --parallel: digits only, 1 to kMaxParallel.
int parallel_of(const std::string& text) {
  // At most two digits, so stoi cannot overflow; "07" gives 7, while "0" and "17" give 0, which
  // the caller turns into the error.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int n = std::stoi(text);
  return n <= kMaxParallel ? n : 0;
}

}  // namespace

std::optional<std::string> extract_long_options(int argc, char** argv, LongOptions* out) {
  // rest begins with argv[0] only when argc is above zero.
  out->rest.assign(argv, argv + (argc > 0 ? 1 : 0));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      out->rest.insert(out->rest.end(), argv + i, argv + argc);
      break;
    }
    // When "-u" is the last argument there is no path to carry, so it falls through and passes on
    // to getopt alone.
    if (takes_next_argument(arg) && i + 1 < argc) {
      out->rest.push_back(argv[i]);
      out->rest.push_back(argv[++i]);
      continue;
    }
    // Only the separate "-C" is taken here; "-Cdir" does not start with "--" and passes through to
    // getopt.
    if (arg != "-C" && arg.substr(0, 2) != "--") {
      out->rest.push_back(argv[i]);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    // Flags are matched on the whole argument, so "--help=x" matches neither table and is reported
    // as unknown.
    if (bool* flag = flag_slot(arg, out)) {
      *flag = true;
    } else if (std::optional<std::string>* slot = value_slot(name, out)) {
      std::string_view value;
      if (eq != std::string_view::npos) value = arg.substr(eq + 1);
      else if (name != arg || i + 1 >= argc) return needs_value(name);
      else value = argv[++i];
      if (value.empty()) return needs_value(name);
      *slot = std::string(value);
    } else {
      return "quillex: unknown option " + std::string(arg) + "\n";
    }
  }
  // rest_argc counts everything before this terminator.
  out->rest.push_back(nullptr);
  if (out->parallel_text) {
    // This runs after the loop, so only the last --parallel given is checked: with "--parallel=x
    // --parallel=2", 2 is used.
    out->parallel = parallel_of(*out->parallel_text);
    if (out->parallel == 0)
      return "quillex: option --parallel needs a number from 1 to " + std::to_string(kMaxParallel) + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> long_option_conflict(const LongOptions& opts, int options) {
  // -c and -d are the read-only forms; the checks below run in order and the first one that fails
  // is returned.
  const bool read_only = (options & (kOptCurrent | kOptDiscover)) != 0;
  if (opts.json && !opts.plan && !(options & kOptCurrent))
    return "quillex: --json works only with -c or --plan\n";
  if (opts.plan && read_only)
    return "quillex: --plan works only with an update form (no option, -s, -s -f, -y, -u FILE)\n";
  if (opts.summary_path && (read_only || opts.plan))
    return "quillex: --summary works only with a run that can flash (no option, -s, -s -f, -y, -u FILE)\n";
  if (opts.parallel != 0) {
    if (read_only) return "quillex: --parallel works only with -s, -s -f, -y or -u FILE\n";
    // No -s, -y or -u means the interactive form, so -f alone is refused here as well.
    if (!(options & (kOptSilent | kOptAssumeYes | kOptUpdateReport)))
      return "quillex: --parallel does not work with the interactive update: its questions and burns take turns "
             "by design; use -s, -s -f, -y or -u FILE\n";
  }
  return std::nullopt;
}
