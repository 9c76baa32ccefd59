#include "long_options.h"

#include <cstring>
#include <string_view>

#include "options.h"

namespace {

// True when the short-option cluster `arg` ends in the option that takes the next
// argument as its value (the report path of -u).
bool takes_next_argument(std::string_view arg) {
  if (arg == "/u") return true;
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  return arg.find('u', 1) == arg.size() - 1;
}

// The options that take a value, by every name they have.
std::optional<std::string>* value_slot(std::string_view name, LongOptions* out) {
  if (name == "--summary") return &out->summary_path;
  if (name == "--package-dir" || name == "-C") return &out->package_dir;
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

}  // namespace

std::optional<std::string> extract_long_options(int argc, char** argv, LongOptions* out) {
  out->rest.assign(argv, argv + (argc > 0 ? 1 : 0));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      out->rest.insert(out->rest.end(), argv + i, argv + argc);
      break;
    }
    if (takes_next_argument(arg) && i + 1 < argc) {
      out->rest.push_back(argv[i]);
      out->rest.push_back(argv[++i]);
      continue;
    }
    if (arg != "-C" && arg.substr(0, 2) != "--") {
      out->rest.push_back(argv[i]);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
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
  out->rest.push_back(nullptr);
  return std::nullopt;
}

std::optional<std::string> long_option_conflict(const LongOptions& opts, int options) {
  const bool read_only = (options & (kOptCurrent | kOptDiscover)) != 0;
  if (opts.json && !opts.plan && !(options & kOptCurrent))
    return "quillex: --json works only with -c or --plan\n";
  if (opts.plan && read_only)
    return "quillex: --plan works only with an update form (no option, -s, -s -f, -y, -u FILE)\n";
  if (opts.summary_path && (read_only || opts.plan))
    return "quillex: --summary works only with a run that can flash (no option, -s, -s -f, -y, -u FILE)\n";
  return std::nullopt;
}
