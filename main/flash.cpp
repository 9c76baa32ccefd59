#include "flash.h"

#include "globals.h"
#include "output.h"
#include "run_guard.h"
#include "versions.h"

namespace {

constexpr char kScratchTemplate[] = "/tmp/dataXXXXXX";
constexpr char kImageDir[] = "./nic_fw/";

// The catalogue index of the image to flash: the version of the last row of the
// ascending version order (the highest), and of the entries with that version the
// first in catalogue order; image 0 when the table came from a report. -1 when the
// adapter offers nothing.
int chosen_image(uint32_t idx) {
  const nic_info& nic = g_ninfo[idx];
  if (nic.fw_count <= 0) return -1;
  if (read_discovery == 1) return 0;
  std::vector<std::string> rows;
  std::vector<int> order;
  sort_fw(static_cast<int>(idx), &rows, &order);
  if (order.empty()) return -1;
  const size_t top = static_cast<size_t>(order.back());
  for (int i = 0; i < order.back(); ++i) {
    const size_t k = static_cast<size_t>(i);
    if (nic.uFwROMmaj[k] == nic.uFwROMmaj[top] && nic.uFwROMmin[k] == nic.uFwROMmin[top] &&
        nic.uFwROMrel[k] == nic.uFwROMrel[top])
      return i;
  }
  return order.back();
}

// Update mode only: what is logged before the flash, and the MAC in its flashed form.
void announce_flash(uint32_t idx, int image) {
  nic_info& nic = g_ninfo[idx];
  if (idx < fw_number.size()) fw_number[idx] = image;
  if (!flag_has(kLongFlashNoticed)) {
    g_iFlag |= kLongFlashNoticed;
    log_event(kTagInfo, "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  }
  const std::string mac = nic.pcurrent_mac.value_or("");
  log_event(kTagInfo, strformat("\nSelecting %s MAC: %-12s \n",
                                nic.pxmlName[static_cast<size_t>(image)].value_or("").c_str(), mac.c_str()));
  nic.pcurrent_mac = format_mac(mac);
}

// The failure path: bit, search for "PSID Mismatch" in the tool's output kept at
// `output_path` (none when empty), log line.
int record_failure(const std::string& output_path, const std::string& command_text) {
  g_iFlag |= kFlashFailed;
  int rc = 1;
  if (!output_path.empty()) rc = do_command("grep -i \"PSID Mismatch\" " + output_path + " > /dev/null");
  if (rc == 0)
    log_event(kTagError, "Fimware upgrade on this device is not supported\n " + command_text + "\n");
  else
    log_event(kTagError, "Upgrade failed\n " + command_text + "\n");
  return rc;
}

}  // namespace

const char* burn_program(bool system_tool) { return system_tool ? "/usr/bin/flint" : "./nic_fw/vxtflint"; }

std::vector<std::string> burn_argv(bool system_tool, bool silent, const std::string& bdf,
                                   const std::string& image) {
  std::vector<std::string> argv{system_tool ? "flint" : "vxtflint"};
  if (silent) argv.push_back("-s");
  argv.insert(argv.end(), {"-y", "-d", bdf, "-i", image, "b"});
  return argv;
}

std::string burn_command_text(const std::string& program, const std::vector<std::string>& argv) {
  std::string text = program;
  for (size_t i = 1; i < argv.size(); ++i) text += " " + argv[i];
  return text;
}

bool burn_succeeded(const ChildResult& r) { return r.started && r.exited && r.exit_status == 0; }

int do_update_firmware(uint32_t uNicIdx) {
  if (uNicIdx >= g_ninfo.size()) return 0;
  if (!(g_ninfo[uNicIdx].flags & kNicSelected)) return 0;
  const int image = chosen_image(uNicIdx);
  if (image < 0) return 0;
  if (read_discovery != 1) announce_flash(uNicIdx, image);

  nic_info& nic = g_ninfo[uNicIdx];
  const std::string bus = nic.pbus_info.value_or("");
  const std::string image_path = kImageDir + nic.pxmlFwImage[static_cast<size_t>(image)].value_or("");
  const bool system_tool = boot_mode_value == 1;
  const std::string program = burn_program(system_tool);
  const std::vector<std::string> argv = burn_argv(system_tool, silent == 2, bus, image_path);
  const std::string command_text = burn_command_text(program, argv);

  if (image_path.size() > kMaxImagePath) {
    log_event(kTagError, strformat("Image file name too long (%zu characters), not flashed\n", image_path.size()));
    return record_failure("", command_text);
  }
  // From here until the outcome is logged an interrupt does not end the run; once
  // it is logged, an interrupt that arrived meanwhile ends the run.
  InterruptHold hold;
  TempFile scratch(kScratchTemplate);
  const ChildResult r = run_program(program, argv, scratch.ok() ? scratch.fd() : -1);
  int rc = 0;
  if (!burn_succeeded(r)) {
    rc = record_failure(scratch.ok() ? scratch.path() : "", command_text);
  } else {
    g_iFlag |= kFlashSucceeded;
    print_messagef("Firmware Flashed:\tSUCCESS  for interface %s\n\n", bus.c_str());
    log_event(kTagInfo, strformat("MAC %-12s Upgrade SUCCESS\n", nic.pcurrent_mac.value_or("").c_str()));
  }
  scratch.remove_now();
  end_run_if_interrupted();
  return rc;
}

std::string format_mac(const std::string& pStrTok) {
  if (pStrTok.size() < 17) return pStrTok;
  static const int kDigits[] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
  std::string out;
  for (int p : kDigits) out += pStrTok[static_cast<size_t>(p)];
  return out;
}
