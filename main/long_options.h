// The options of the operator's interface (--help, --version, --plan, --json,
// --summary FILE, -C DIR / --package-dir DIR, --allow-unsafe-package): taken out of the argument list before
// the short-option rules see it, so that a command line without them reaches those
// rules unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The most burns --parallel lets run side by side.
constexpr int kMaxParallel = 16;

struct LongOptions {
  bool help = false;                        // --help
  bool version = false;                     // --version
  bool plan = false;                        // --plan
  bool json = false;                        // --json
  bool allow_unsafe_package = false;        // --allow-unsafe-package
  bool history = false;                     // --history
  std::optional<std::string> summary_path;  // --summary FILE, --summary=FILE
  std::optional<std::string> package_dir;   // -C DIR, --package-dir DIR, --package-dir=DIR
  std::optional<std::string> parallel_text;  // --parallel N, --parallel=N, as given
  int parallel = 0;                         // its number (1 to kMaxParallel); 0: not given
  std::vector<char*> rest;                  // argv[0] and every argument not taken, in order,
                                            // then a null pointer (for getopt)
  int rest_argc() const { return static_cast<int>(rest.size()) - 1; }
};

// Takes the options above out of argv[1..argc-1]. They may stand anywhere, except:
// the argument after a short-option cluster that ends in "u" ("-u", "-su", "/u") is
// the report path and passes through untouched, and "--" and everything after it pass
// through untouched. A later repetition overrides an earlier value. Returns the error
// line for stderr (ending in a line feed) when an argument that starts with "--" (other
// than "--" itself) is not known ("quillex: unknown option --foo\n"), or when a value
// is missing or empty ("quillex: option --summary needs a value\n"), or when the value
// of --parallel is not a number from 1 to kMaxParallel; *out is then incomplete.
std::optional<std::string> extract_long_options(int argc, char** argv, LongOptions* out);

// The one-line refusal of a combination of the long options with the short option bits
// (kOpt*), or nothing when it is allowed: --json needs -c or --plan; --plan needs an
// update form (no option, -s, -s -f, -y, -u FILE); --summary needs a flashing run
// (the same forms, without --plan); --parallel needs -s, -s -f, -y or -u FILE (with or
// without --plan), and names the reason when it is given to the interactive update.
std::optional<std::string> long_option_conflict(const LongOptions& opts, int options);
