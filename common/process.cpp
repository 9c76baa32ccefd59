#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd_io.h"
#include "signals.h"

namespace {
std::optional<int> decode_shell_status(int st) {
  if (st == -1) return std::nullopt;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 0;
}

}  // namespace

int shell_status(const std::string& command) { return shell_run(command).value_or(255); }

ShellPipe::ShellPipe(const std::string& command) {
  fflush(stdout);
  fflush(stderr);
  fp_ = popen(command.c_str(), "re");
}

ShellPipe::~ShellPipe() { close(); }

bool ShellPipe::read_line(std::string* line) {
  line->clear();
  if (!fp_) return false;
  int c;
  while ((c = getc(fp_)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

int ShellPipe::close() {
  if (!fp_) return -1;
  // Take the rest of the output first, so the command never writes into a closed pipe
  // (where SIGPIPE is ignored it would complain on the console). A command that does
  // not stop talking is cut off after kMaxDrain bytes.
  constexpr size_t kMaxDrain = 64u << 20;
  char buf[8192];
  size_t drained = 0, n;
  while (drained < kMaxDrain && (n = fread(buf, 1, sizeof buf, fp_)) > 0) drained += n;
  int st = pclose(fp_);
  fp_ = nullptr;
  return decode_shell_status(st).value_or(255);
}

void OutputTail::append(const char* p, size_t n) {
  total_ += n;
  data_.append(p, n);
  if (data_.size() > 2 * limit_) data_.erase(0, data_.size() - limit_);
}

std::string OutputTail::str() const {
  return data_.size() > limit_ ? data_.substr(data_.size() - limit_) : data_;
}

namespace {

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const std::string& program, char* const* args, int out_fd, int inherit_fd,
                             bool ignore_sigpipe) {
  setpgid(0, 0);
  signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  if (out_fd >= 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
  }
  if (inherit_fd >= 0) fcntl(inherit_fd, F_SETFD, 0);  // the one descriptor passed on purpose
  execv(program.c_str(), args);
  _exit(127);
}

// Reaps `pid` when it has ended (without waiting when `block` is false).
bool reap(pid_t pid, bool block, ChildResult* r) {
  int st = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &st, block ? 0 : WNOHANG);
    if (w == 0) return false;
    if (w < 0) {
      if (errno == EINTR) continue;
      return true;  // lost the child: not an outcome we can vouch for
    }
    if (WIFEXITED(st)) {
      r->exited = true;
      r->exit_status = WEXITSTATUS(st);
      return true;
    }
    if (WIFSIGNALED(st)) {
      r->signal = WTERMSIG(st);
      return true;
    }
  }
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Relays the child's output until the end of the pipe, or until about a second after
// the child has ended; reaps the child on the way.
void relay_output(pid_t pid, int fd, OutputTail* capture, ChildResult* r) {
  constexpr int kPollMs = 100;
  constexpr int64_t kGraceMs = 1000;  // reading goes on this long after the child ended
  bool reaped = false;
  int64_t stop_at = 0;
  char buf[65536];
  for (;;) {
    if (!reaped && (reaped = reap(pid, false, r))) stop_at = now_ms() + kGraceMs;
    if (reaped && now_ms() >= stop_at) break;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, kPollMs);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    (void)write_all(STDOUT_FILENO, std::string_view(buf, static_cast<size_t>(got)));  // a closed console is no error here
    capture->append(buf, static_cast<size_t>(got));
  }
  if (!reaped) reap(pid, true, r);
}

}  // namespace

ChildResult run_program(const std::string& program, const std::vector<std::string>& argv, OutputTail* capture,
                        int inherit_fd) {
  ChildResult r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pfd[2] = {-1, -1};
  if (capture && pipe2(pfd, O_CLOEXEC) != 0) capture = nullptr;

  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    if (capture) {
      ::close(pfd[0]);
      ::close(pfd[1]);
    }
    return r;
  }
  if (pid == 0) exec_child(program, args.data(), capture ? pfd[1] : -1, inherit_fd, true);
  r.started = true;
  if (!capture) {
    reap(pid, true, &r);
    return r;
  }
  ::close(pfd[1]);
  relay_output(pid, pfd[0], capture, &r);
  ::close(pfd[0]);
  return r;
}

ShellChild start_shell_reader(const std::string& command) {
  ShellChild c;
  int pfd[2] = {-1, -1};
  if (pipe2(pfd, O_CLOEXEC) != 0) return c;
  const char* args[] = {"sh", "-c", command.c_str(), nullptr};
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(pfd[0]);
    ::close(pfd[1]);
    return c;
  }
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    dup2(pfd[1], STDOUT_FILENO);
    execv("/bin/sh", const_cast<char* const*>(args));
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before the caller may signal it
  ::close(pfd[1]);
  fcntl(pfd[0], F_SETFL, fcntl(pfd[0], F_GETFL) | O_NONBLOCK);
  c.started = true;
  c.pid = pid;
  c.out_fd = pfd[0];
  return c;
}

std::optional<int> shell_run(const std::string& command, int timeout_s, bool* timed_out) {
  if (timed_out) *timed_out = false;
  char sh[] = "sh", dash_c[] = "-c";
  char* args[] = {sh, dash_c, const_cast<char*>(command.c_str()), nullptr};
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) exec_child("/bin/sh", args, -1, -1, false);
  ChildResult r;
  const int64_t deadline = timeout_s > 0 ? now_ms() + int64_t{timeout_s} * 1000 : 0;
  int64_t pause_ms = 1;
  while (!reap(pid, false, &r)) {
    const bool late = deadline != 0 && now_ms() >= deadline;
    if (late || interrupt_ends_waits()) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      reap(pid, true, &r);
      if (late && timed_out) *timed_out = true;
      return 0;
    }
    const timespec ts{0, static_cast<long>(pause_ms) * 1000000L};
    nanosleep(&ts, nullptr);
    pause_ms = std::min<int64_t>(pause_ms * 2, 50);
  }
  if (r.exited) return r.exit_status;
  return 0;
}

TempFile::TempFile(const std::string& templ) {
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ >= 0) path_ = name.data();
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!keep_ && !path_.empty()) unlink(path_.c_str());
}

void TempFile::remove_now() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

bool read_file(const std::string& path, std::string* out) {
  out->clear();
  File f(fopen(path.c_str(), "rb"));
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) out->append(buf, n);
  return true;
}
