/*
 * Starts children with fork and execv, each in its own process group, and follows them without
 * blocking. RunningChild owns the pid, a non-blocking read end of the output pipe and, where the
 * kernel gives one, a pidfd. wait_children polls all given children together, then calls advance
 * on each, which reads output, reaps, enforces the limit and the grace time, and finishes. A child
 * is done once it has been reaped and its pipe has ended or its grace time has passed; spawn is
 * the one-child loop over the same steps.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd_io.h"
#include "signals.h"

namespace {

constexpr int kTickMs = 100;         // a waiting spawn() looks at the clock and for interrupts this often
constexpr int kNoPidfdPollMs = 5;    // without a pidfd, an ended child is seen this late at most
constexpr int kReadRounds = 16;      // reads from one child per wake, at most: the others get their turn
constexpr size_t kReadSize = 65536;  // one read

// The launcher's one clock: milliseconds on the monotonic clock.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // tv_sec 5 and tv_nsec 250000000 give 5250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor that becomes readable when `pid` has ended (close-on-exec), or -1.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void set_sigpipe(bool ignore) {
  struct sigaction sa {};
  sa.sa_handler = ignore ? SIG_IGN : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* program, char* const* args, const SpawnOptions& opt, int out_fd) {
  // Done both here and in the parent, so the group exists whichever side runs first.
  setpgid(0, 0);
  set_sigpipe(opt.ignore_sigpipe);
  if (opt.stdin_fd >= 0) {
    if (opt.stdin_fd != STDIN_FILENO) dup2(opt.stdin_fd, STDIN_FILENO);
  } else {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0) {
      // Without /dev/null the child gets no descriptor 0 rather than this process's input.
      close(STDIN_FILENO);  // never our own input
    } else if (null_fd != STDIN_FILENO) {
      dup2(null_fd, STDIN_FILENO);
      close(null_fd);
    }
  }
  if (out_fd >= 0) {
    // The pipe ends were made close-on-exec, so after exec only these copies on 1 (and 2) remain
    // open in the child.
    dup2(out_fd, STDOUT_FILENO);
    if (opt.output == ChildOutput::kStdoutAndStderr) dup2(out_fd, STDERR_FILENO);
  }
  // Clearing FD_CLOEXEC lets this one descriptor survive execv.
  if (opt.inherit_fd >= 0) fcntl(opt.inherit_fd, F_SETFD, 0);  // the one descriptor passed on purpose
  execv(program, args);
  // A failed exec shows in the parent as a normal exit with status 127.
  _exit(127);
}

}  // namespace

Command shell_command(const std::string& text) { return Command{"/bin/sh", {"sh", "-c", text}}; }

std::optional<int> shell_status_of(const ChildResult& r) {
  if (!r.started) return std::nullopt;
  // A child that was not seen to exit (killed, or lost to waitpid) reports 0.
  return r.exited ? r.exit_status : 0;
}

RunningChild::RunningChild(const Command& cmd, SpawnOptions options) : opt_(std::move(options)) {
  if (opt_.keep_tail > 0) tail_ = std::make_unique<OutputTail>(opt_.keep_tail);
  if (!opt_.watch.empty()) scan_ = std::make_unique<TextScan>(opt_.watch);
  if (opt_.relay && !opt_.relay_prefix.empty())
    lines_ = std::make_unique<LineRelay>(opt_.relay_prefix, kRelayLineBytes, [](std::string_view text) {
      fflush(stdout);  // what this process printed comes first
      (void)write_all(STDOUT_FILENO, text);
    });
  std::vector<char*> args;
  // The pointers refer into cmd.argv and are built before fork, so the child does no allocation
  // between fork and exec.
  for (const auto& a : cmd.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const bool piped = opt_.output != ChildOutput::kInherit;
  int pfd[2] = {-1, -1};
  // On failure the result keeps started false and the child counts as done at once.
  if (piped && pipe2(pfd, O_CLOEXEC) != 0) {
    done_ = true;
    return;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close_fd(&pfd[0]);
    close_fd(&pfd[1]);
    done_ = true;
    return;
  }
  // exec_child never returns, so only the parent goes on.
  if (pid == 0) exec_child(cmd.program.c_str(), args.data(), opt_, pfd[1]);
  setpgid(pid, pid);  // also here, so the group exists before we may signal it
  pid_ = pid;
  result_.started = true;
  if (piped) {
    close_fd(&pfd[1]);
    out_fd_ = pfd[0];
    // Non-blocking, so read_output stops at EAGAIN instead of waiting.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  }
  pidfd_ = open_pidfd(pid);
  // The limit counts from the start.
  if (opt_.limit) deadline_ = now_ms() + opt_.limit->count();
}

RunningChild::~RunningChild() {
  // stop kills and reaps a child that is not done, before its descriptors are closed.
  stop();
  close_output();
  close_fd(&pidfd_);
}

void RunningChild::stop(bool timed_out, bool interrupted) {
  if (done_) return;
  if (!reaped_) {
    // The negative pid signals the whole group, then the child itself; the blocking reap follows.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap(true);
    // Recorded only when this call did the killing; a child already reaped keeps its own outcome.
    result_.timed_out = timed_out;
    result_.interrupted = interrupted;
  }
  finish();
}

bool RunningChild::reap(bool block) {
  if (reaped_) return true;
  int st = 0;
  pid_t w;
  while ((w = waitpid(pid_, &st, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (w == 0) return false;
  reaped_ = true;  // also when the child was lost (w < 0): no outcome we could vouch for
  close_fd(&pidfd_);
  if (w > 0 && WIFEXITED(st)) {
    result_.exited = true;
    result_.exit_status = WEXITSTATUS(st);
  } else if (w > 0 && WIFSIGNALED(st)) {
    // Also set for the SIGKILL sent by stop.
    result_.signal = WTERMSIG(st);
  }
  return true;
}

void RunningChild::close_output() { close_fd(&out_fd_); }

void RunningChild::finish() {
  close_output();
  close_fd(&pidfd_);
  if (tail_) result_.tail = tail_->str();
  if (scan_) result_.seen = scan_->seen();
  if (lines_) lines_->finish();
  lines_.reset();
  tail_.reset();
  done_ = true;
}

void RunningChild::take_output(std::string_view bytes) {
  // Counted for every piece read, including the one after which on_output closes the pipe.
  result_.output_bytes += bytes.size();
  if (lines_) lines_->feed(bytes);
  else if (opt_.relay) (void)write_all(STDOUT_FILENO, bytes);
  if (tail_) tail_->append(bytes);
  if (scan_) scan_->feed(bytes);
  // Closing sets out_fd_ to -1, which ends read_output's loop and lets a reaped child finish.
  if (opt_.on_output && !opt_.on_output(bytes)) close_output();
}

void RunningChild::read_output(char* buf, size_t size) {
  // At most 16 reads per call; with 64 KiB each, that is 1 MiB before other children get their
  // turn.
  for (int round = 0; round < kReadRounds && out_fd_ >= 0;) {
    const ssize_t got = read(out_fd_, buf, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A read of 0 means every writer has closed the pipe.
    if (got <= 0) {
      close_output();
      return;
    }
    take_output(std::string_view(buf, static_cast<size_t>(got)));
    ++round;
  }
}

void RunningChild::add_poll(std::vector<pollfd>* fds, int64_t* wait_ms, int64_t now) const {
  if (done_) return;
  if (out_fd_ >= 0) fds->push_back(pollfd{out_fd_, POLLIN, 0});
  if (reaped_) {
    *wait_ms = std::min(*wait_ms, std::max<int64_t>(0, stop_at_ - now));
    return;
  }
  if (pidfd_ >= 0) fds->push_back(pollfd{pidfd_, POLLIN, 0});
  else *wait_ms = std::min<int64_t>(*wait_ms, kNoPidfdPollMs);
  if (opt_.limit) *wait_ms = std::min(*wait_ms, std::max<int64_t>(0, deadline_ - now));
}

void RunningChild::advance(int64_t now, char* buf, size_t size) {
  if (done_) return;
  if (out_fd_ >= 0) read_output(buf, size);
  // Grace starts at the moment of reaping: now 10000 with grace 1000 gives stop_at_ 11000.
  if (!reaped_ && reap(false)) stop_at_ = now + opt_.grace.count();
  const bool interrupt = opt_.stop_on_interrupt && interrupt_ends_waits();
  if (!reaped_) {
    if (interrupt) stop(false, true);
    else if (opt_.limit && now >= deadline_) stop(true, false);
    return;
  }
  // A reaped child finishes at end of output, at the end of its grace time, or on an interrupt.
  if (out_fd_ < 0 || now >= stop_at_ || interrupt) finish();
}

void wait_children(const std::vector<RunningChild*>& children, int max_wait_ms) {
  std::vector<pollfd> fds;
  int64_t wait_ms = max_wait_ms;
  const int64_t now = now_ms();
  bool active = false;
  for (RunningChild* c : children) {
    if (c->done()) continue;
    active = true;
    c->add_poll(&fds, &wait_ms, now);
  }
  if (!active) return;
  // A zero wait skips poll; either way advance then checks every child, whatever poll reported.
  if (wait_ms > 0) poll(fds.data(), fds.size(), static_cast<int>(wait_ms));  // a signal ends it early
  // One stack buffer, shared by all children in turn.
  char buf[kReadSize];
  const int64_t after = now_ms();
  for (RunningChild* c : children) c->advance(after, buf, sizeof buf);
}

ChildResult spawn(const Command& cmd, const SpawnOptions& options) {
  RunningChild child(cmd, options);
  while (!child.done()) wait_children({&child}, kTickMs);
  return child.result();
}

TempFile::TempFile(const std::string& templ) {
  // mkostemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  // The path is kept only on success, so a failed TempFile never unlinks anything.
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
  // File closes the stream on every return.
  File f(fopen(path.c_str(), "rb"));
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) out->append(buf, n);
  return true;
}
