// Runs on the simulated server: the namespace launch, the system log capture and the
// flash tool's call log.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim.h"
#include "sim_internal.h"

#ifndef QUILLEX_SIM_LAUNCHER
#error "QUILLEX_SIM_LAUNCHER (path of launch.sh) must be defined"
#endif
#ifndef QUILLEX_SIM_DEFAULT_BIN
// With the macro left undefined, run() has no binary unless set_quillex_bin was called.
#define QUILLEX_SIM_DEFAULT_BIN ""
#endif

namespace fs = std::filesystem;

namespace sim {
namespace {

using detail::read_text;
using detail::write_text;

// "3,4,7" gives {3, 4, 7}. Empty pieces are skipped, so "" gives {}.
std::vector<int> parse_fds(const std::string& list) {
  std::vector<int> fds;
  std::istringstream in(list);
  std::string n;
  while (std::getline(in, n, ','))
    if (!n.empty()) fds.push_back(atoi(n.c_str()));
  return fds;
}

// The call log (see flint_standin.cpp): "<argc>[ <id> <start>[ <fds>]]\n" and per argument
// "<length>:<bytes>\n"; the ends come from "<id> <end>" lines.
std::vector<Call> parse_calls(const std::string& data, const std::string& ends_data) {
  // Maps call id to end time; a later end line for the same id overwrites an earlier one.
  std::map<std::string, double> ends;
  std::istringstream ends_in(ends_data);
  std::string id;
  double end = 0;
  while (ends_in >> id >> end) ends[id] = end;
  std::vector<Call> calls;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;
    std::istringstream header(data.substr(pos, nl - pos));
    long n = 0;
    std::string call_id, fds;
    Call call;
    // Header fields after the count are optional. "2 a1 10.5 0,1,2" followed by "5:flint\n1:q\n"
    // gives argv {"flint", "q"}, start 10.5 and fds {0, 1, 2}.
    header >> n >> call_id >> call.start >> fds;
    // Without an end line, or without an id, end stays 0, as for a killed call.
    if (auto it = ends.find(call_id); !call_id.empty() && it != ends.end()) call.end = it->second;
    call.fds = parse_fds(fds);
    pos = nl + 1;
    for (long i = 0; i < n && pos < data.size(); ++i) {
      size_t colon = data.find(':', pos);
      // A truncated record ends parsing, and the partial call is dropped.
      if (colon == std::string::npos) return calls;
      size_t len = strtoul(data.substr(pos, colon - pos).c_str(), nullptr, 10);
      call.argv.push_back(data.substr(colon + 1, len));
      // The length, not a search, finds the value's end, so values may hold colons or line feeds.
      pos = colon + 1 + len + 1;  // value and its line feed
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The datagram socket that launch.sh lays over /dev/log; collects what a run sends there.
class SyslogSocket {
 public:
  // The pid and the atomic counter make the name unique across processes and across sockets within
  // one process.
  explicit SyslogSocket(const std::string& dir) {
    static std::atomic<int> seq{0};  // servers may run side by side
    name_ = "devlog." + std::to_string(getpid()) + "." + std::to_string(++seq);
    path_ = dir + "/" + name_;
    unlink(path_.c_str());
    // Non-blocking, so drain() returns once the queue is empty. Close-on-exec keeps it out of the
    // forked run.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Bound through /proc/self/fd so that a long directory name cannot exceed sun_path.
    const std::string short_path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name_;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || dir_fd < 0 || short_path.size() >= sizeof addr.sun_path)
      throw std::runtime_error("sim: cannot make the syslog socket in " + dir);
    memcpy(addr.sun_path, short_path.c_str(), short_path.size() + 1);
    int rc = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(dir_fd);
    if (rc != 0) throw std::runtime_error("sim: cannot bind " + path_ + ": " + strerror(errno));
    // 0666 lets runs under other uids send to it.
    chmod(path_.c_str(), 0666);  // other users log too
    // A 4 MiB receive buffer holds datagrams that arrive between the 5 ms drains.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~SyslogSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  SyslogSocket(const SyslogSocket&) = delete;
  SyslogSocket& operator=(const SyslogSocket&) = delete;
  const std::string& path() const { return path_; }
  // Receives until recv fails (EAGAIN when empty), one string per datagram, each read with a 64
  // KiB buffer.
  void drain(std::vector<std::string>& into) {
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) return;
      into.emplace_back(buf.data(), static_cast<size_t>(n));
    }
  }

 private:
  std::string name_, path_;
  int fd_ = -1;
};

}  // namespace

double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds with a fractional part, e.g. 12 s and 500000000 ns gives 12.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Re-reads and re-parses both whole logs on every call.
std::vector<Call> Server::all_calls() const {
  return parse_calls(read_text(root_ + "/state/calls"), read_text(root_ + "/state/call_ends"));
}

std::vector<std::vector<std::string>> Server::all_flint_calls() const {
  std::vector<std::vector<std::string>> out;
  for (auto& c : all_calls()) out.push_back(std::move(c.argv));
  return out;
}

std::vector<std::string> Server::quillex_command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{quillex_bin_.empty() ? QUILLEX_SIM_DEFAULT_BIN : quillex_bin_};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Run Server::run(const std::vector<std::string>& args, const std::string& stdin_text, int timeout_s) {
  return launch(quillex_command(args), stdin_text, timeout_s, false);
}

Run Server::run_as(int uid, const std::vector<std::string>& args, const std::string& stdin_text,
                   int timeout_s, int gid) {
  // A negative gid takes the uid. run_as(65534, {"-c"}) runs setpriv --reuid 65534 --regid 65534
  // --clear-groups <bin> -c.
  std::vector<std::string> argv{"setpriv", "--reuid", std::to_string(uid), "--regid",
                                std::to_string(gid < 0 ? uid : gid), "--clear-groups"};
  for (auto& a : quillex_command(args)) argv.push_back(std::move(a));
  return launch(argv, stdin_text, timeout_s, false);
}

// Made absolute here because runs start in the package directory.
void Server::set_quillex_bin(const std::string& path) { quillex_bin_ = fs::absolute(path).string(); }

Run Server::run_command(const std::vector<std::string>& argv, const std::string& stdin_text,
                        int timeout_s) {
  return launch(argv, stdin_text, timeout_s, false);
}

Run Server::run_attached(const std::vector<std::string>& argv) { return launch(argv, "", 0, true); }

// Starts launch.sh in fresh mount and PID namespaces and waits for it, collecting the
// system log datagrams meanwhile. Attached: the caller's stdin/stdout/stderr, the caller's
// process group (a terminal stays usable), no timeout, interrupts go to the run.
Run Server::launch(const std::vector<std::string>& argv, const std::string& stdin_text, int timeout_s,
                   bool attached) {
  const std::string run_dir = root_ + "/run";
  if (!attached) {
    // These are reset for every run; out and err are read back after it.
    write_text(run_dir + "/stdin", stdin_text);
    write_text(run_dir + "/out", "");
    write_text(run_dir + "/err", "");
  }
  // Record counts taken before the run. Afterwards, only entries past these counts belong to this
  // run.
  const size_t calls_before = all_calls().size();
  const size_t gfds_before = lines_of(read_text(root_ + "/state/getvltxinfo_fds")).size();
  const size_t stdin_before = lines_of(read_text(root_ + "/state/burn_stdin")).size();
  const size_t child_stdin_before = lines_of(read_text(root_ + "/state/stdin")).size();
  SyslogSocket syslog(run_dir);

  std::vector<std::string> cmd{"unshare", "--mount", "--pid", "--fork", "--kill-child",
                               "--mount-proc", "/bin/sh", QUILLEX_SIM_LAUNCHER, root_};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& a : cmd) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string env_state = "QUILLEX_SIM_STATE=" + root_ + "/state";
  // Runs get a private /tmp; a build or source tree that lives under /tmp (a fresh
  // clone, say) is laid back over it so the binary and the launcher stay reachable.
  const std::string env_keep = "QUILLEX_SIM_KEEP=" +
                               fs::path(quillex_bin_.empty() ? QUILLEX_SIM_DEFAULT_BIN : quillex_bin_)
                                   .parent_path()
                                   .string() +
                               ":" + fs::path(QUILLEX_SIM_LAUNCHER).parent_path().string() + ":" + root_;
  const std::string env_devlog = "QUILLEX_SIM_DEVLOG=" + syslog.path();
  // The value is empty when not attached.
  const std::string env_attached = std::string("QUILLEX_SIM_ATTACHED=") + (attached ? "1" : "");
  const std::string setup_log = run_dir + "/setup";

  struct sigaction ignore {}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  if (attached) {  // as system() does: the run gets the terminal's interrupts, we wait
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
  }
  // Flushing before fork keeps buffered stdio output from being written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("sim: fork failed");
  if (pid == 0) {
    if (attached) {
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
    } else {
      // The run gets its own process group, so kill(-pid) reaches all of it and terminal signals
      // do not.
      setpgid(0, 0);
      int fd = open(setup_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // The launcher reads /dev/null; the caller's stdin_text was written to run/stdin.
      int nul = open("/dev/null", O_RDONLY);
      if (nul >= 0) dup2(nul, 0);
    }
    // Descriptors 3 and up, including the syslog socket, are closed before exec.
    close_range(3, ~0U, 0);  // a run starts with the standard descriptors only
    // putenv keeps the pointer itself; the child's copies of these strings stay valid until
    // execvp.
    putenv(const_cast<char*>(env_state.c_str()));
    putenv(const_cast<char*>(env_keep.c_str()));
    putenv(const_cast<char*>(env_devlog.c_str()));
    putenv(const_cast<char*>(env_attached.c_str()));
    execvp(cargv[0], cargv.data());
    // Status 126 means exec failed; it makes the setup log get appended to err.
    _exit(126);
  }
  Run r;
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool killed = false;
  // Polls every 5 ms, draining syslog before each non-blocking wait, so datagrams are collected
  // while the run lasts.
  for (;;) {
    syslog.drain(r.syslog);
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (!attached && !killed && std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);  // unshare's --kill-child then ends the whole namespace
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  syslog.drain(r.syslog);
  if (attached) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
  // A signal death is reported as 128 plus the signal number, e.g. 9 gives 137.
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    r.status = 128 + WTERMSIG(st);
  if (!attached) {
    r.out = read_text(run_dir + "/out");
    r.err = read_text(run_dir + "/err");
  }
  if (killed) {
    // A timeout always reports 137, whatever status the wait gave.
    r.status = 128 + SIGKILL;
    r.err += "\nsim: run killed after " + std::to_string(timeout_s) + " s\n";
  }
  if (!attached) {
    std::string setup = read_text(setup_log);
    // The setup log is added when it has content, or on status 125 or 126.
    if (r.status == 125 || r.status == 126 || !setup.empty()) r.err += setup;
  }
  r.log = read_text(pkg_dir() + "/vxtflint.log");
  auto calls = all_calls();
  // min() guards against a log that is now shorter than before the run.
  r.calls.assign(calls.begin() + static_cast<long>(std::min(calls_before, calls.size())), calls.end());
  for (const auto& c : r.calls) {
    r.flint_calls.push_back(c.argv);
    r.flint_fds.push_back(c.fds);
  }
  auto gfds = lines_of(read_text(root_ + "/state/getvltxinfo_fds"));
  for (size_t i = gfds_before; i < gfds.size(); ++i) r.getvltxinfo_fds.push_back(parse_fds(gfds[i]));
  auto stdin_lines = lines_of(read_text(root_ + "/state/burn_stdin"));
  r.burn_stdin.assign(stdin_lines.begin() + static_cast<long>(std::min(stdin_before, stdin_lines.size())),
                      stdin_lines.end());
  auto child_stdin = lines_of(read_text(root_ + "/state/stdin"));
  r.child_stdin.assign(child_stdin.begin() + static_cast<long>(std::min(child_stdin_before, child_stdin.size())),
                       child_stdin.end());
  // Keep the description in step with the adapters' state (burns change versions).
  for (auto& f : m_.functions) {
    std::string fw = fw_version(f.addr);
    if (f.flint_knows && !fw.empty()) f.fw = fw;
  }
  return r;
}

}  // namespace sim
