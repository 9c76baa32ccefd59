// Running as root, quillex runs the package's flash tool and image-lookup program and
// flashes its images: a package directory that another user could change would have
// root run their code or flash their image. Checked before anything is queried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct RunContext;

// Why the package in the current directory is not root's alone, naming the path: the
// first problem check_root_only finds for the package directory, nic_fw/,
// ./getvltxinfo (when there), and every entry below nic_fw/ (each root's and writable by
// nobody else; no sticky exception inside the package). A symbolic link below nic_fw/
// other than the flash tool and the catalogue (an image) must lead to a place inside
// nic_fw/. Nothing when the package may be used.
std::optional<std::string> package_problem();

// For a run as root: refuses an unsafe package (one line on stderr naming the path and
// why; status 1) unless `allow_unsafe` (--allow-unsafe-package), which uses it with a
// warning on stderr instead. Either way with `allow_unsafe`, ctx.package_note gets the
// line for the event log. Returns 0 to go on, else the run's status.
int32_t check_package(RunContext& ctx, bool allow_unsafe);
