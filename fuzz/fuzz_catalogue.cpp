// The catalogue reader, on catalogue files of any content: a fresh reading per input,
// matched for one adapter as a run does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue.h"

namespace {
char g_dir[] = "/dev/shm/quillex-fuzz-catalogue.XXXXXX";
void remove_dir() {
  std::string d = g_dir;
  unlink((d + "/" + kCatalogueFile).c_str());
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
  FILE* f = fopen(kCatalogueFile, "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  Catalogue catalogue(kCatalogueFile);
  std::vector<CatalogueEntry> found;
  int dropped = 0;
  const int n = catalogue.match("15B3-7A17-15B3-7A06-VLX0000000001", "15B3", "7A06", kMaxImages, &found, &dropped);
  if (n < 0 || n > kMaxImages || static_cast<size_t>(n) != found.size() || dropped < 0) abort();
  for (const Offer& o : offers_of(found)) (void)o.version.str();
  return 0;
}
