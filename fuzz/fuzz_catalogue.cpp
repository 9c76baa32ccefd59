// The catalogue reader, on catalogue files of any content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue.h"
#include "globals.h"

namespace {
char g_dir[] = "/dev/shm/quillex-fuzz-catalogue.XXXXXX";
void remove_dir() {
  std::string d = g_dir;
  unlink((d + "/" + g_XMLFwFile).c_str());
  rmdir((d + "/nic_fw").c_str());
  rmdir(d.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(g_dir) || chdir(g_dir) != 0 || mkdir("nic_fw", 0755) != 0) abort();
  atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_XMLFwFile, "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  g_ninfo.assign(1, nic_info{});
  g_nNics = 1;
  nic_count = 0;
  sub_ven_id_new = "15B3";
  sub_dev_id_new = "0006";
  std::vector<XMLFW_INFO> found;
  read_NIC_FW_xml_file("15B3-1017-15B3-0006-VLX0000000001", &found);
  if (g_ninfo[0].fw_count < 0 || g_ninfo[0].fw_count > kMaxImages) abort();
  return 0;
}
