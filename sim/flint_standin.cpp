// Stand-in for the vendor's flash tool (installed as ./nic_fw/vxtflint and /usr/bin/flint
// on the simulated server). It keeps each simulated adapter's state in files under the
// directory named by QUILLEX_SIM_STATE:
//   adapters/<addr>        "fw=...", "psid=...", "mac=..." lines
//   adapters/<addr>.query  optional: the whole query output, printed verbatim
//   burn_delay_ms          how long a burn takes
//   burn_fail              addresses whose burn fails, one a line
//   options                "key=value" lines: query_delay_ms, query_fail_when_concurrent,
//                          fd_census, burn_reads_stdin, lingering_child_ms,
//                          burn_output_bytes, help_hangs
//   calls                  every call, appended (see append_call)
//   call_ends              "<id> <end>" for every call that ended
//   burn_stdin             per burn that read its standard input: the line read, or <EOF>
//   stdin                  per call: "<argv[0]'s name> <last argument>\t<its standard input>"
//   query.lock             held by a query while query_fail_when_concurrent is set
// Supported: "--help", "-d ADDR q", "[-s] -y -d ADDR -i IMAGE b".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace {

using standin::read_keys;
using standin::read_text;

std::string g_state;
std::map<std::string, std::string> g_opts;

bool write_keys(const std::string& path, const std::map<std::string, std::string>& kv) {
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : kv) out << k << '=' << v << '\n';
    if (!out) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// One record per call: "<argc> <id> <start>[ <fd>,<fd>...]\n", then per argument
// "<length>:<bytes>\n". The descriptors are listed when fd_census is set. Written with one
// append so records of different processes never interleave; a reader takes only the first
// number of the first line as required.
void append_call(int argc, char** argv, const std::string& id, double start,
                 const std::vector<int>& fds) {
  char when[64];
  snprintf(when, sizeof when, "%.6f", start);
  std::string rec = std::to_string(argc) + " " + id + " " + when;
  if (standin::option(g_opts, "fd_census")) rec += " " + standin::join_fds(fds, ',');
  rec += "\n";
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    rec += std::to_string(a.size()) + ":" + a + "\n";
  }
  standin::append(g_state + "/calls", rec);
}

void append_end(const std::string& id) {
  char line[128];
  snprintf(line, sizeof line, "%s %.6f\n", id.c_str(), standin::now());
  standin::append(g_state + "/call_ends", line);
}

// A helper left behind by the tool: it keeps the standard descriptors (the pipe of the
// tool's output among them) open for `ms` after the tool has exited.
void leave_lingering_child(long ms) {
  if (ms <= 0) return;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return;
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  standin::sleep_ms(ms);
  _exit(0);
}

// Holds state/query.lock for the rest of the process when query_fail_when_concurrent is
// set: false when another query holds it (a tool that refuses to run twice at once).
bool query_alone() {
  if (!standin::option(g_opts, "query_fail_when_concurrent")) return true;
  int fd = open((g_state + "/query.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return true;
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int query(const std::string& addr) {
  if (!query_alone()) {
    printf("error: device busy: another instance of the flash tool holds it, try again later\n");
    return 1;
  }
  standin::sleep_ms(standin::option(g_opts, "query_delay_ms"));
  bool ok = false;
  auto kv = read_keys(g_state + "/adapters/" + addr, &ok);
  if (!ok) {
    printf("error: cannot open device %s: no such adapter or no access\n", addr.c_str());
    return 1;
  }
  bool raw_ok = false;
  std::string raw = read_text(g_state + "/adapters/" + addr + ".query", &raw_ok);
  if (raw_ok) {
    fwrite(raw.data(), 1, raw.size(), stdout);
    return 0;
  }
  const std::string& fw = kv["fw"];
  printf("Image type:            VXB2\n");
  printf("FW Version:            %s\n", fw.c_str());
  printf("FW Release Date:       14.3.2026\n");
  printf("Boot images:           uefi 4.2.7, pxe 3.1.0\n");
  printf("Ports:                 2\n");
  printf("Base MAC:              %s\n", kv["mac"].c_str());
  printf("PSID:                  %s\n", kv["psid"].c_str());
  printf("Signed image:          no\n");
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
    fprintf(stderr, "error: cannot open device %s: no such adapter or no access\n", addr.c_str());
    return 1;
  }
  bool img_ok = false;
  auto img = read_keys(image, &img_ok);
  if (!img_ok) {
    fprintf(stderr, "error: cannot open image %s: no such file\n", image.c_str());
    return 1;
  }
  if (img["PSID"] != kv["psid"]) {
    fprintf(stderr, "error: PSID Mismatch: the image is built for PSID %s, the device has PSID %s\n",
            img["PSID"].c_str(), kv["psid"].c_str());
    return 1;
  }
  if (standin::option(g_opts, "burn_reads_stdin")) {
    printf("Burn the image? [y/N] ");
    fflush(stdout);
    char line[4096];
    std::string got = fgets(line, sizeof line, stdin) ? std::string(line) : "<EOF>";
    if (!got.empty() && got.back() == '\n') got.pop_back();
    standin::append(g_state + "/burn_stdin", got + "\n");
  }
  printf("\nInstalled version:  %s\n", kv["fw"].c_str());
  printf("Image version:      %s\n\n", img["FW"].c_str());
  fflush(stdout);
  long delay = atol(read_text(g_state + "/burn_delay_ms").c_str());
  for (int pct = 0; pct <= 100; pct += 25) {
    printf("Burning image: %d%%\n", pct);
    fflush(stdout);
    if (pct < 100 && delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay / 4));
  }
  if (listed(g_state + "/burn_fail", addr)) {
    fprintf(stderr, "error: burning failed: flash write verification failed at 0x00a40000\n");
    return 1;
  }
  printf("Image verified: OK\n");
  kv["fw"] = img["FW"];
  if (!write_keys(dev_path, kv)) {
    fprintf(stderr, "error: could not record the new state\n");
    return 1;
  }
  printf("\nnote: the new image takes effect after a reset or reboot\n");
  return 0;
}

// `bytes` of filler lines on stdout, written a chunk at a time.
void print_filler(long long bytes) {
  if (bytes <= 0) return;
  fflush(nullptr);
  std::string chunk;
  while (chunk.size() < 65536) chunk += "    block written ............................................ ok\n";
  while (bytes > 0) {
    const size_t n = static_cast<size_t>(std::min<long long>(bytes, static_cast<long long>(chunk.size())));
    if (!standin::write_all(STDOUT_FILENO, chunk.data(), n)) return;
    bytes -= static_cast<long long>(n);
  }
}

int usage_error() {
  fprintf(stderr, "error: bad command line\n");
  return 1;
}

int dispatch(const std::vector<std::string>& args) {
  std::string addr, image;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      if (standin::option(g_opts, "help_hangs")) standin::sleep_ms(3600 * 1000L);
      printf("usage: vxtflint [-s] [-y] -d DEVICE [-i IMAGE] q|b\n");
      return 0;
    }
    if ((a == "-d" || a == "--device") && i + 1 < args.size()) {
      addr = args[++i];
    } else if ((a == "-i" || a == "--image") && i + 1 < args.size()) {
      image = args[++i];
    } else if (a == "-s" || a == "-y" || a == "--yes" || a == "--silent") {
      continue;
    } else if (i + 1 == args.size() && (a == "q" || a == "query") && !addr.empty()) {
      int rc = query(addr);
      leave_lingering_child(standin::option(g_opts, "lingering_child_ms"));
      return rc;
    } else if (i + 1 == args.size() && (a == "b" || a == "burn") && !addr.empty() &&
               !image.empty()) {
      const long long filler = atoll(g_opts["burn_output_bytes"].c_str());
      print_filler(filler / 2);
      int rc = burn(addr, image);
      print_filler(filler - filler / 2);
      leave_lingering_child(standin::option(g_opts, "lingering_child_ms"));
      return rc;
    } else {
      return usage_error();
    }
  }
  return usage_error();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> fds = standin::open_fds();  // before anything of ours is open
  const double start = standin::now();
  g_state = standin::state_dir();
  g_opts = read_keys(g_state + "/options");
  const std::string id = std::to_string(getpid()) + "." + std::to_string(static_cast<long long>(start * 1e9));
  append_call(argc, argv, id, start, fds);
  standin::record_stdin(g_state, argc, argv);
  int rc = dispatch(std::vector<std::string>(argv + 1, argv + argc));
  fflush(nullptr);
  append_end(id);
  return rc;
}
