#include "flash.h"

int do_update_firmware(uint32_t) { return 0; }
std::string format_mac(const std::string& pStrTok) { return pStrTok; }
