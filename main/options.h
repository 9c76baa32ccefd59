// The option bits of the command line and the names of the update forms they make.
// The rules for which sets are accepted and which mode a set selects are the command
// line's own (cli.h).
#pragma once

#include <cstdint>

constexpr int32_t kOptCurrent = 0x0001;       // -c
constexpr int32_t kOptSilent = 0x0002;        // -s
constexpr int32_t kOptForce = 0x0004;         // -f / -F
constexpr int32_t kOptPlain = 0x0008;         // -p
constexpr int32_t kOptAssumeYes = 0x0010;     // -y
constexpr int32_t kOptDiscover = 0x0020;      // -d
constexpr int32_t kOptUpdateReport = 0x0040;  // -u
constexpr int32_t kOptionBits = 0x00FF;

// The report's default path.
constexpr char kDefaultReport[] = "nicdiscovery.xml";

// The update form of the option bits: "report" (-u), "silent-force" (-s -f), "silent"
// (-s), "assume-yes" (-y), else "interactive".
const char* update_form_name(int32_t options);
