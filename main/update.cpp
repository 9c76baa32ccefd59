#include "update.h"

#include "run_guard.h"

#include <algorithm>
#include <string>

#include "flash.h"
#include "globals.h"
#include "inventory.h"
#include "output.h"
#include "prompt.h"
#include "versions.h"

namespace {

int fw_invalid = 0;        // 1: the adapter just examined is skipped as up to date (-s)
int fw_invalid_count = 0;  // adapters skipped as up to date in this run

int offered_count(const nic_info& nic) { return std::clamp(nic.fw_count, 0, kMaxImages); }

// The outcome of the run once every adapter has been handled.
int32_t finish_run() {
  if (fw_invalid_count == g_nVeltrixPorts) return 1;
  if (flag_has(kFlashFailed)) {
    print_message("\nNIC firmware update completed with errors. \n");
    return 2;
  }
  if (flag_has(kFlashSucceeded)) {
    print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
    return 0;
  }
  return 0;
}

}  // namespace

int32_t fwupg() {
  fw_invalid = 0;
  fw_invalid_count = 0;
  open_event_log(__LINE__);
  take_flash_lock();  // one flashing run per server, before anything is enumerated
  const int32_t built = build_NIC_list();
  if (built != 0) {
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    fflush(pvxtflint_fout);
    return built;
  }
  const uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(g_nNics, 0, static_cast<int64_t>(g_ninfo.size())));
  for (uint32_t i = 0; i < n; ++i) {
    if (g_ninfo[i].fw_count <= 0) continue;
    if (!flag_has(kNoMoreSelection)) select_firmware(i);
    if (flag_has(kRunCancelled)) {
      print_message("\nFirmware upgrade cancelled by User \n");
      return 3;
    }
    if (fw_invalid == 1) {
      fw_invalid = 0;
      continue;
    }
    do_update_firmware(i);
  }
  const int32_t status = finish_run();
  fflush(pvxtflint_fout);
  return status;
}

int select_firmware(uint32_t uNicIdx) {
  nic_info& nic = g_ninfo[uNicIdx];
  if (!(nic.flags & kNicInventoried)) return 0;
  for (int i = 0; i < offered_count(nic); ++i) {
    const std::string image = nic.pxmlFwImage[static_cast<size_t>(i)].value_or("");
    if (image.find("n/a") != std::string::npos)
      log_event(kTagWarning, strformat("Failed to get firmware image filename from %s\n", g_XMLFwFile));
    else
      nic.pFwPath = image;
  }
  switch (is_FW_needed(uNicIdx)) {
    case kAnswerYes:
      nic.flags |= kNicSelected;
      break;
    case kAnswerCurrent:
      nic.flags |= kNicSelected;
      g_iFlag |= kNoMoreSelection;
      break;
    case kAnswerQuit:
      g_iFlag |= kRunCancelled;
      nic.flags = 0;
      break;
    default:
      nic.flags = 0;
      break;
  }
  return 0;
}

int is_FW_needed(uint32_t uNicIdx) {
  const std::string question = fw_version_message();
  const nic_info& nic = g_ninfo[uNicIdx];
  const std::string bus = nic.pbus_info.value_or("");
  sort_fw(static_cast<int>(uNicIdx), &ver_buf);

  bool newer = false;
  for (int i = 0; i < offered_count(nic) && !newer; ++i) {
    const size_t k = static_cast<size_t>(i);
    newer = version_newer(nic.uFwROMmaj[k], nic.uFwROMmin[k], nic.uFwROMrel[k], nic.uCurROMmaj, nic.uCurROMmin,
                          nic.uCurROMrel);
  }
  if (newer)
    print_messagef(
        "Repository has New firmware version for interface %s.................Please flash the newer version\n",
        bus.c_str());
  print_messagef("\nCurrent Firmware Version is %u.%u.%u on %s \n", nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel,
                 bus.c_str());
  print_message("Repository has these firmware versions............");
  for (size_t r = 0; r < ver_buf.size(); ++r) print_messagef("[%zu] Image Version  %s\n", r + 1, ver_buf[r].c_str());

  if (newer) return nfwu_yesno(question, kAnswerYes, "y");

  log_event(kTagWarning, "*** WARNING *** - Installed firmware is the latest firmware\n");
  print_message(
      "Repository doesn't have newer firmware version, Installed firmware version is the latest "
      "one..........Please Quit the updation.\n");
  // Only the options decide: outcome bits of earlier flashes must not make a silent run
  // flash an adapter that is already up to date.
  if ((g_iFlag & kOptionBits) == kOptSilent) {
    fw_invalid = 1;
    ++fw_invalid_count;
    return kAnswerNo;
  }
  return nfwu_yesno(question, kAnswerNo, "n");
}
