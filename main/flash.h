// Flashing one adapter with the vendor's flash tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Flashes g_ninfo[uNicIdx] when it is selected (flags bit kNicSelected): the highest
// offered version (update mode) or offered image 0 (read_discovery). Sets
// kFlashSucceeded or kFlashFailed in g_iFlag and logs the outcome. Returns 0 when
// nothing was flashed or the flash succeeded, else non-zero.
int do_update_firmware(uint32_t uNicIdx);

// "aa:bb:cc:dd:ee:ff" -> "aabbccddeeff"; shorter texts come back unchanged.
std::string format_mac(const std::string& pStrTok);
