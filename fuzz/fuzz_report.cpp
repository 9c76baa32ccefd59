// Both reading passes over a discovery report of any content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "report_reader.h"

namespace {
// mkdtemp fills in the XXXXXX in place, so afterwards g_dir names the created directory that
// remove_dir deletes.
char g_dir[] = "/dev/shm/quillex-fuzz-report.XXXXXX";
void remove_dir() {
  std::string d = g_dir;
  unlink((d + "/report.xml").c_str());
  rmdir(d.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Working inside the private directory lets every input use the fixed relative name report.xml.
  if (!mkdtemp(g_dir) || chdir(g_dir) != 0) abort();
  atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file is rewritten for each input, so each reading sees exactly the input's bytes.
  FILE* f = fopen("report.xml", "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  std::vector<AdapterRecord> records;
  std::vector<std::string> firmware_id;
  const ReportLoad rc = load_discovery_report("report.xml", nullptr, &records, &firmware_id);
  // Only a loaded report is checked: it must never yield more records than kMaxReportDevices.
  if (rc == ReportLoad::kLoaded && records.size() > static_cast<size_t>(kMaxReportDevices)) abort();
  return 0;
}
