/*
 * Decides whether the package in the current directory may be used by a root run. The directory,
 * nic_fw/ with every entry below it, and the lookup program are each passed to check_root_only,
 * and the first problem found is returned as text. Symbolic links below nic_fw/ are resolved and
 * must stay inside it, unless they are the flash tool or the catalogue at the top of nic_fw/.
 * check_package turns that answer into the run's status, a stderr line and the event-log note.
 */
#include "package_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "error.h"
#include "run_context.h"
#include "text.h"
#include "trusted_path.h"

namespace fs = std::filesystem;

namespace {

constexpr char kImageDir[] = "nic_fw";
constexpr char kLookupProgram[] = "getvltxinfo";
// Entries of nic_fw/ that are no image: a link may lead out of nic_fw/ for them.
constexpr const char* kNotImages[] = {"vxtflint", "NICFWData.xml"};

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Only the names in kNotImages at the top of nic_fw/ are exempt; the same name inside a
// subdirectory has a parent path and counts as an image.
bool image_entry(const fs::path& rel) {
  if (rel.has_parent_path()) return true;
  for (const char* name : kNotImages)
    if (rel == name) return false;
  return true;
}

// One entry below nic_fw/ (resolved as `dir`), at `rel`.
std::optional<std::string> tree_entry_problem(const std::string& dir, const fs::path& rel) {
  const std::string path = dir + "/" + rel.string();
  struct stat st;
  // When lstat fails the entry is still passed to check_root_only, which then reports its own
  // problem.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    // The way to it is checked: the entry itself is all that is left.
    if (const auto problem = check_root_only(path).problem) return problem;
    return std::nullopt;
  }
  const PathTrust t = check_root_only(path);
  if (t.problem) return t.problem;
  // For example, nic_fw/a.bin leading to /tmp/a.bin is refused, while nic_fw/vxtflint leading
  // elsewhere is allowed.
  if (image_entry(rel) && !path_within(t.resolved, dir))
    return strformat("%s leads outside %s (to %s)", escape_controls(path).c_str(), escape_controls(dir).c_str(),
                     escape_controls(t.resolved).c_str());
  return std::nullopt;
}

std::optional<std::string> image_tree_problem() {
  const PathTrust top = check_root_only(kImageDir);
  if (top.problem) return top.problem;
  std::error_code ec;
  // The error_code form ends the walk with a message rather than an exception, and directory
  // options none keeps it from descending through linked directories.
  fs::recursive_directory_iterator it(top.resolved, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (auto problem = tree_entry_problem(top.resolved, it->path().lexically_relative(top.resolved))) return problem;
  if (ec) return strformat("%s could not be read (%s)", escape_controls(top.resolved).c_str(), ec.message().c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> package_problem() {
  if (const auto problem = check_root_only(".").problem) return problem;
  // lstat is used, so a dangling link still counts as present and is checked.
  if (exists(kImageDir))
    if (auto problem = image_tree_problem()) return problem;
  if (exists(kLookupProgram))
    if (auto problem = check_root_only(kLookupProgram).problem) return problem;
  return std::nullopt;
}

int32_t check_package(RunContext& ctx, bool allow_unsafe) {
  // Only a root run is checked; for other users this returns 0 without looking and sets no package
  // note.
  if (geteuid() != 0) return 0;
  const std::optional<std::string> problem = package_problem();
  if (allow_unsafe) {
    ctx.package_note = problem ? "--allow-unsafe-package: " + *problem + "; the package is used anyway\n"
                               : std::string("--allow-unsafe-package: the package is root's alone\n");
    if (problem)
      write_error("quillex: warning: " + *problem + "; the package is used anyway (--allow-unsafe-package)\n");
    return 0;
  }
  // A refusal is also recorded in ctx.results, so the run's outcome names the unsafe package.
  if (!problem) return 0;
  write_error("quillex: unsafe package: " + *problem +
              "; nothing was run (--allow-unsafe-package uses it anyway)\n");
  ctx.results.note_failure("unsafe package: " + *problem);
  ctx.results.note_said();
  return 1;
}
