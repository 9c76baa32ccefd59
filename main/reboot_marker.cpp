/*
 * Writes the restart marker file in one atomic replace, then makes sure the package's name is a
 * line of the sibling .pkgs list, appending it only when a line-by-line scan of the list does not
 * find it.
 */
#include "reboot_marker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "safe_write.h"
#include "text.h"

namespace {

constexpr char kPackage[] = "quillex";

std::string os_failure(const char* what, const std::string& path) {
  return strformat("could not %s %s (%s)", what, path.c_str(), strerror(errno));
}

// Appends the package line to the list unless it is there. Other packages append to
// the same file, so it is never replaced, only appended to.
std::optional<std::string> add_to_list(const std::string& list) {
  UniqueFd fd;
  if (auto failure = open_for_append(list, 0644, &fd)) return failure->why;
  std::string text;
  if (!read_all(fd.get(), &text)) return os_failure("read", list);
  if (lists_package(text, kPackage)) return std::nullopt;
  // A list whose last line lacks its newline gets one first, so "foo" becomes "foo\nquillex\n"; an
  // empty list gets just "quillex\n".
  const std::string line = (text.empty() || text.back() == '\n' ? "" : "\n") + std::string(kPackage) + "\n";
  if (!write_all(fd.get(), line)) return os_failure("write", list);
  return std::nullopt;
}

}  // namespace

bool lists_package(const std::string& list, const std::string& name) {
  size_t start = 0;
  // A trailing newline ends the scan, since start then equals the size; a final line without one
  // is bounded by the end of the text.
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, name) == 0 && end - start == name.size()) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> mark_reboot_required(const std::string& marker) {
  // The marker is written first; when that fails the list is left untouched and only the marker's
  // reason comes back.
  if (auto failure = write_file_safely(marker, kRebootRequiredText, ".reboot-required-")) return failure->why;
  return add_to_list(marker + ".pkgs");
}
