// Helpers shared by the compiled stand-ins (the flash tool and the image-lookup program):
// the state directory, the options file, the descriptor census and the clock.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace standin {

// The state directory of the simulated server (QUILLEX_SIM_STATE).
inline std::string state_dir() {
  const char* st = getenv("QUILLEX_SIM_STATE");
  return st ? st : "/nonexistent-quillex-sim-state";
}

inline std::string read_text(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "key=value" lines.
inline std::map<std::string, std::string> read_keys(const std::string& path, bool* ok = nullptr) {
  std::map<std::string, std::string> kv;
  std::istringstream in(read_text(path, ok));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// A number from the options file (state/options), 0 when absent.
inline long option(const std::map<std::string, std::string>& opts, const std::string& key) {
  auto it = opts.find(key);
  return it == opts.end() ? 0 : atol(it->second.c_str());
}

// Appends `text` with one write, so that records of concurrent processes never interleave.
inline void append(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, text.data(), text.size());
  (void)w;
  close(fd);
}

// Seconds on the monotonic clock (std::chrono::steady_clock in a test process).
inline double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The descriptors open in this process, without the one used to list them. Call it
// first thing in main, before anything else is opened.
inline std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

inline std::string join_fds(const std::vector<int>& fds, char sep) {
  std::string s;
  for (int fd : fds) s += (s.empty() ? "" : std::string(1, sep)) + std::to_string(fd);
  return s;
}

// Writes all of `n` bytes; false when a write fails.
inline bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Appends "<argv[0]'s last path component> <last argument>\t<what descriptor 0 is>" to
// state/stdin: "/dev/null", "pipe:[...]", a file's path, or "closed".
inline void record_stdin(const std::string& state, int argc, char** argv) {
  char target[4096];
  const ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  const std::string what = n < 0 ? "closed" : std::string(target, static_cast<size_t>(n));
  std::string name = argc > 0 ? argv[0] : "";
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  append(state + "/stdin", name + " " + (argc > 1 ? argv[argc - 1] : "") + "\t" + what + "\n");
}

inline void sleep_ms(long ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace standin
