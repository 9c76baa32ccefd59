// Debian's reboot marker, which unattended-upgrades, needrestart and configuration
// management read: a run that flashed an adapter says that the server must restart.
#pragma once

#include <optional>
#include <string>

constexpr char kRebootRequiredPath[] = "/run/reboot-required";
constexpr char kRebootRequiredText[] = "*** System restart required ***\n";

// Creates (or replaces) `marker` with kRebootRequiredText, atomically, and adds the
// line "quillex" to `marker` + ".pkgs" unless it holds that line already. Neither path
// is followed through a symbolic link, and the list must be a regular file. Returns
// nothing on success, else why, on one line.
std::optional<std::string> mark_reboot_required(const std::string& marker = kRebootRequiredPath);

// True when `list` (the text of a .pkgs file) has a line that is exactly `name`.
bool lists_package(const std::string& list, const std::string& name);
