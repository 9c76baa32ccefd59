// All process-wide state of quillex, defined once in main/globals.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// A text field that may be absent; absent and empty are told apart where it matters.
using text = std::optional<std::string>;

// Offered images kept per adapter. Every listing (update dialogue, -c table, report)
// shows all of them; catalogue entries beyond this bound are not offered (logged).
constexpr int kMaxImages = 50;
// PCI functions listed per run; further functions are not listed (noted on stderr).
constexpr int kMaxFunctions = 100;

// One adapter record: one PCI function.
struct nic_info {
  text pinterfacename;   // PCI address text (inventory) or report device_id
  text pdrivername;      // never set
  text pdriver_ver;      // never set
  text pfirmware_ver;    // installed version as the flash tool reports it
  text pbus_info;        // PCI address text "%04x:%02x:%02x.%d", the -d argument
  int32_t ven_id = 0;
  int32_t dev_id = 0;
  int32_t sub_ven_id = 0;
  int32_t sub_dev_id = 0;
  text busnumber;        // report mode only
  text devicenumber;     // report mode only
  text funcnumber;       // report mode only
  text pip_addr;         // never set
  text pnetmask;         // never set
  text pbroadcast;       // never set
  text pcurrent_mac;     // base MAC (query text; twelve-digit form once flashed)
  uint32_t uCurROMmaj = 0, uCurROMmin = 0, uCurROMrel = 0;   // installed version
  std::array<uint32_t, kMaxImages> uFwROMmaj{}, uFwROMmin{}, uFwROMrel{};  // offered
  std::array<text, kMaxImages> pxmlName{};     // catalogue name of offered image i
  std::array<text, kMaxImages> pxmlFwImage{};  // image file name under ./nic_fw/
  text pFwPath;          // copy of an image name; not read for flashing
  text pPort;            // slot number text from a report
  int32_t flags = 0;     // kNicInventoried | kNicSelected
  int fw_count = 0;      // offered images 0..fw_count-1
  text psid;
};

constexpr int32_t kNicInventoried = 0x1;  // vendor adapter with version and PSID
constexpr int32_t kNicSelected = 0x2;     // selected for flashing

// One catalogue entry.
struct XMLFW_INFO {
  text pxmlName, pxmlVenId, pxmlDevId, pxmlSubVenId, pxmlSubDevId, pxmlRom, pxmlFwImage, pxmlPSID;
};

// g_iFlag: options in the low byte, outcome bits above. Bits are never cleared.
constexpr int32_t kOptCurrent = 0x0001;     // -c
constexpr int32_t kOptSilent = 0x0002;      // -s
constexpr int32_t kOptForce = 0x0004;       // -f / -F
constexpr int32_t kOptPlain = 0x0008;       // -p
constexpr int32_t kOptAssumeYes = 0x0010;   // -y
constexpr int32_t kOptDiscover = 0x0020;    // -d
constexpr int32_t kOptUpdateReport = 0x0040;  // -u
constexpr int32_t kOptionBits = 0x00FF;
constexpr int32_t kRunCancelled = 0x0100;   // user answered quit
constexpr int32_t kFlashFailed = 0x0200;    // at least one flash failed
constexpr int32_t kFlashSucceeded = 0x0400; // at least one flash succeeded
constexpr int32_t kNoMoreSelection = 0x0800;  // user answered "c"
constexpr int32_t kLongFlashNoticed = 0x1000; // long-duration notice logged

extern int32_t g_iFlag;
inline bool flag_has(int32_t bits) { return (g_iFlag & bits) != 0; }

extern int32_t silent;           // 2: flash tool runs with -s
extern int32_t read_discovery;   // 1: adapter table came from a report
extern std::string g_XMLDiscoveryReport;            // report path (-d writes, -u reads)
extern const char* const g_XMLDiscoveryReportDefault;  // "nicdiscovery.xml"
extern int32_t boot_value;       // Secure Boot probe result 0..3
extern int32_t boot_mode_value;  // 1: /usr/bin/flint serves the flash

extern FILE* pvxtflint_fout;     // the event log, open for the whole run
extern const char* const g_XMLFwFile;  // "nic_fw/NICFWData.xml"

extern std::vector<nic_info> g_ninfo;  // adapter table
extern int32_t g_nNics;                // records in the inventory modes
extern int32_t g_nVeltrixPorts;        // vendor functions that count as adapters
extern std::vector<int> fw_number;     // per record: index of the image chosen to flash
extern int nic_count;                  // record the catalogue reader fills
extern std::string sub_ven_id_new;     // "%04X" of the adapter's subsystem vendor id
extern std::string sub_dev_id_new;     // "%04X" of the adapter's subsystem device id
extern std::vector<std::string> ver_buf;  // update flow's sorted version table
