// Stand-in for the vendor's flash tool (installed as ./nic_fw/vxtflint and /usr/bin/flint
// on the simulated server). It keeps each simulated adapter's state in files under the
// directory named by QUILLEX_SIM_STATE:
//   adapters/<addr>        "fw=...", "psid=...", "mac=..." lines
//   adapters/<addr>.query  optional: the whole query output, printed verbatim
//   burn_delay_ms          how long a burn takes
//   burn_fail              addresses whose burn fails, one a line
//   calls                  every call, appended (see append_call)
// Supported: "--help", "-d ADDR q", "[-s] -y -d ADDR -i IMAGE b".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_state;

std::string read_text(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> read_keys(const std::string& path, bool* ok) {
  std::map<std::string, std::string> kv;
  std::istringstream in(read_text(path, ok));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

bool write_keys(const std::string& path, const std::map<std::string, std::string>& kv) {
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : kv) out << k << '=' << v << '\n';
    if (!out) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// One record per call: "<argc>\n", then per argument "<length>:<bytes>\n". Written with
// one append so records of different processes never interleave.
void append_call(int argc, char** argv) {
  std::string rec = std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    rec += std::to_string(a.size()) + ":" + a + "\n";
  }
  int fd = open((g_state + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, rec.data(), rec.size());
  (void)w;
  close(fd);
}

std::string mac_digits(const std::string& mac) {
  std::string d;
  for (char c : mac)
    if (c != ':') d += c;
  return d;
}

int query(const std::string& addr) {
  bool ok = false;
  auto kv = read_keys(g_state + "/adapters/" + addr, &ok);
  if (!ok) {
    printf("-E- Cannot open device %s: no such adapter or no access.\n", addr.c_str());
    return 1;
  }
  bool raw_ok = false;
  std::string raw = read_text(g_state + "/adapters/" + addr + ".query", &raw_ok);
  if (raw_ok) {
    fwrite(raw.data(), 1, raw.size(), stdout);
    return 0;
  }
  const std::string& fw = kv["fw"];
  printf("Image type:            FS4\n");
  printf("FW Version:            %s\n", fw.c_str());
  printf("FW Version(Running):   %s\n", fw.c_str());
  printf("FW Release Date:       14.3.2026\n");
  printf("Product Version:       %s\n", fw.c_str());
  printf("Rom Info:              type=UEFI version=14.30.13 cpu=AMD64,AARCH64\n");
  printf("                       type=PXE version=3.7.201 cpu=AMD64\n");
  printf("Description:           UID                GuidsNumber\n");
  printf("Base GUID:             %sfffe000000        8\n", mac_digits(kv["mac"]).substr(0, 6).c_str());
  printf("Base MAC:              %s\n", kv["mac"].c_str());
  printf("Image VSD:             N/A\n");
  printf("Device VSD:            N/A\n");
  printf("PSID:                  %s\n", kv["psid"].c_str());
  printf("Security Attributes:   N/A\n");
  return 0;
}

bool listed(const std::string& file, const std::string& addr) {
  std::istringstream in(read_text(file));
  std::string line;
  while (std::getline(in, line))
    if (line == addr) return true;
  return false;
}

int burn(const std::string& addr, const std::string& image) {
  std::string dev_path = g_state + "/adapters/" + addr;
  bool ok = false;
  auto kv = read_keys(dev_path, &ok);
  if (!ok) {
    fprintf(stderr, "-E- Cannot open device %s: no such adapter or no access.\n", addr.c_str());
    return 1;
  }
  bool img_ok = false;
  auto img = read_keys(image, &img_ok);
  if (!img_ok) {
    fprintf(stderr, "-E- Cannot open %s: No such file or directory\n", image.c_str());
    return 1;
  }
  if (img["PSID"] != kv["psid"]) {
    fprintf(stderr, "-E- PSID Mismatch: the image is built for PSID %s, the device has PSID %s.\n",
            img["PSID"].c_str(), kv["psid"].c_str());
    return 1;
  }
  printf("\n    Current FW version on flash:  %s\n", kv["fw"].c_str());
  printf("    New FW version:               %s\n\n", img["FW"].c_str());
  fflush(stdout);
  long delay = atol(read_text(g_state + "/burn_delay_ms").c_str());
  for (int pct = 0; pct <= 100; pct += 25) {
    printf("Burning FW image without signatures - %d%%\n", pct);
    fflush(stdout);
    if (pct < 100 && delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay / 4));
  }
  if (listed(g_state + "/burn_fail", addr)) {
    fprintf(stderr, "-E- Burning FS4 image failed: flash write verification failed at 0x00a40000\n");
    return 1;
  }
  printf("Restoring signature                     - OK\n");
  kv["fw"] = img["FW"];
  if (!write_keys(dev_path, kv)) {
    fprintf(stderr, "-E- could not record the new state\n");
    return 1;
  }
  printf("\n-I- To load new FW run a reset or reboot the machine.\n");
  return 0;
}

int usage_error() {
  fprintf(stderr, "-E- Bad command line. See --help.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* st = getenv("QUILLEX_SIM_STATE");
  g_state = st ? st : "/nonexistent-quillex-sim-state";
  append_call(argc, argv);

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string addr, image;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      printf("Usage: flint [-s] [-y] -d DEVICE [-i IMAGE] q|b\n");
      return 0;
    }
    if ((a == "-d" || a == "--device") && i + 1 < args.size()) {
      addr = args[++i];
    } else if ((a == "-i" || a == "--image") && i + 1 < args.size()) {
      image = args[++i];
    } else if (a == "-s" || a == "-y" || a == "--yes" || a == "--silent") {
      continue;
    } else if (i + 1 == args.size() && (a == "q" || a == "query") && !addr.empty()) {
      return query(addr);
    } else if (i + 1 == args.size() && (a == "b" || a == "burn") && !addr.empty() &&
               !image.empty()) {
      return burn(addr, image);
    } else {
      return usage_error();
    }
  }
  return usage_error();
}
