// Flashing one adapter with the vendor's flash tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

// Image paths are "./nic_fw/" and the image file name; longer paths are refused.
constexpr size_t kMaxImagePath = 999;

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

// Flashes g_ninfo[uNicIdx] when it is selected (flags bit kNicSelected) and offers at
// least one image: the highest offered version, first in catalogue order among equals
// (update mode), or offered image 0 (read_discovery == 1, which also skips the choice,
// the long-duration notice, the selection line and the MAC reformatting). The flash
// tool's output is shown live and kept in a /tmp/dataXXXXXX scratch file, removed
// once the outcome is logged. Sets kFlashSucceeded or kFlashFailed in g_iFlag.
// Returns 0 when nothing was flashed or the flash succeeded; after a failed flash the
// exit status of the "PSID Mismatch" search in the tool's output (0 when found).
int do_update_firmware(uint32_t uNicIdx);

// "aa:bb:cc:dd:ee:ff" -> "aabbccddeeff": the characters at positions 0, 1, 3, 4, ...,
// 15, 16. Texts shorter than 17 characters come back unchanged.
std::string format_mac(const std::string& pStrTok);
