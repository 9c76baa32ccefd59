// The flash decision and the flash itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"
#include "process.h"

struct RunContext;

// Image paths are "./nic_fw/" and the image file name; longer paths are refused.
constexpr size_t kMaxImagePath = 999;

// Where an adapter record came from.
enum class FlashSource { kInventory, kReport };

// What would be flashed on one adapter, and how.
struct FlashPlan {
  enum class Kind { kNothing, kFlash, kRefuse, kDuplicate };
  Kind kind = Kind::kNothing;  // kNothing: no image is offered; kDuplicate: a later
                               // listing of an address a report names more than once
  size_t offer = 0;            // the offer flashed
  Version version;             // its version
  std::string image_path;      // "./nic_fw/" and its file name
  std::string program;         // the flash tool
  std::vector<std::string> argv;
  std::string command_text;    // as logged
  std::string refusal;         // kRefuse: the log text saying why
  std::string reason;          // kRefuse: the same, short, on one line
};

// The one flash decision: for an adapter record from `source`, under the run's options
// and tool choice, the offer to flash (the highest version, first in catalogue order
// among equals), the program and its argument vector, or why nothing may be flashed:
// a report device that is a later listing of an address (kDuplicate), or that has no
// valid address, no function on this server or another vendor's function there; an
// image name that is absolute or has a ".." component (it must stay inside nic_fw/);
// an image path that is too long. Whether the adapter is selected is not its concern.
FlashPlan plan_flash(const nic_info& nic, FlashSource source, const RunContext& ctx);

// Why a report device must not be flashed on this server (bad address, no such
// function, not the vendor's), on one line; nothing when it may be.
std::optional<std::string> report_device_refusal(const nic_info& nic);

// True when an image file name stays inside the image directory: not absolute, no ".."
// component.
bool image_name_inside(const std::string& name);

// The flash tool that burns: the system's when Secure Boot is on, else the packaged one.
const char* burn_program(bool system_tool);

// Argument vector of a burn, argument 0 included: "vxtflint" or "flint", then "-s"
// (silent runs only), "-y", "-d", `bdf`, "-i", `image`, "b".
std::vector<std::string> burn_argv(bool system_tool, bool silent, const std::string& bdf,
                                   const std::string& image);

// The command line of a burn as logged: program and arguments 1.. joined by blanks.
std::string burn_command_text(const std::string& program, const std::vector<std::string>& argv);

// True only when the flash tool was started and exited normally with status 0.
bool burn_succeeded(const ChildResult& r);

// Flashes the adapter when it is selected (flags bit kNicSelected) and plan_flash finds
// an image. For an inventory record it first logs the long-duration notice (once per
// run) and the selection line, and puts the MAC in its twelve-digit form. The flash
// tool's output is shown live and scanned for "PSID Mismatch" as it streams; after a
// failure its last MiB (preceded by "PSID Mismatch" when the scan saw it earlier) goes
// to a /tmp/dataXXXXXX scratch file for the "PSID Mismatch" search, removed once the
// outcome is logged. The burn inherits the run's lock, and interrupts are held back
// from the start of the burn until its outcome is logged; no burn starts once an
// interrupt has been recorded. After a burn that the tool reports as successful the
// adapter is queried again: a different version makes the flash count as failed.
// Sets the run's flash outcome. Returns 0 when nothing was flashed or the flash
// succeeded; after a failed flash the exit status of the "PSID Mismatch" search in the
// tool's output (0 when found), or 1.
int do_update_firmware(RunContext& ctx, nic_info& nic, FlashSource source);

// After a flash or any other step of a flashing run: when an interrupt has been
// recorded (held back during the flash, or arrived outside one), says and logs that the
// run was interrupted and returns the run's exit status 128 + signal; else 0.
int32_t interrupted_status(RunContext& ctx);

// "aa:bb:cc:dd:ee:ff" -> "aabbccddeeff": the characters at positions 0, 1, 3, 4, ...,
// 15, 16. Texts shorter than 17 characters come back unchanged.
std::string format_mac(const std::string& pStrTok);
