#include "query_pool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"
#include "signals.h"
#include "text.h"

namespace {

constexpr size_t kMaxDrain = 64u << 20;  // output read and dropped after the last value, at most
constexpr int kPollMs = 100;
constexpr int kShortPollMs = 5;  // without a pidfd, an ended shell is seen this late at most

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One query on its way.
struct Running {
  size_t job;
  ShellChild child;
  QueryCutter cutter;
  int64_t deadline;
  LastLine last{};  // of the whole output, the drained part included
  int64_t stop_at = 0;  // reading ends then, once the shell has been reaped
  bool reaped = false;
  size_t drained = 0;  // bytes read after every value was decided
  int pidfd = -1;  // readable when the shell has ended (-1: not available, polled)
};

// A descriptor that tells when `pid` has ended, close-on-exec; -1 where the kernel
// has none.
int open_pidfd(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void close_pidfd(Running& r) {
  if (r.pidfd >= 0) close(r.pidfd);
  r.pidfd = -1;
}

void close_output(Running& r) {
  if (r.child.out_fd >= 0) close(r.child.out_fd);
  r.child.out_fd = -1;
}

// Reaps the shell when it has ended; blocks when `block`.
void reap(Running& r, QueryOutcome& out, bool block) {
  int st = 0;
  for (;;) {
    const pid_t w = waitpid(r.child.pid, &st, block ? 0 : WNOHANG);
    if (w == 0) return;
    if (w < 0 && errno == EINTR) continue;
    r.reaped = true;
    close_pidfd(r);
    if (w > 0 && WIFEXITED(st)) {
      out.exited = true;
      out.exit_status = WEXITSTATUS(st);
    }
    return;
  }
}

// Kills the query's process group and reaps the shell.
void kill_query(Running& r, QueryOutcome& out) {
  if (!r.reaped) {
    kill(-r.child.pid, SIGKILL);
    reap(r, out, true);
  }
  close_output(r);
  close_pidfd(r);
}

// Reads what is there; false at the end of the output.
bool read_some(Running& r, char* buf, size_t size) {
  for (int rounds = 0; rounds < 16; ++rounds) {
    const ssize_t got = read(r.child.out_fd, buf, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    r.last.feed(std::string_view(buf, static_cast<size_t>(got)));
    if (r.cutter.all_decided()) {
      r.drained += static_cast<size_t>(got);
      if (r.drained >= kMaxDrain) return false;  // a tool that does not stop talking is cut off
    } else {
      r.cutter.feed(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
  return true;
}

class Pool {
 public:
  Pool(const std::vector<QueryJob>& jobs, const std::vector<std::string>& patterns, const QueryLimits& limits,
       std::vector<QueryOutcome>* out)
      : jobs_(jobs), patterns_(patterns), limits_(limits), out_(*out) {}

  // Runs `order` (job indices), at most `at_once` at a time. Returns the interrupt
  // signal that stopped it, or 0.
  int run(std::deque<size_t> order, size_t at_once) {
    pending_ = std::move(order);
    while (!pending_.empty() || !running_.empty()) {
      start_what_may(at_once);
      wait_for_events();
      if (const int sig = interrupt_signal(); sig != 0 && !held_before_) {
        for (auto& r : running_) kill_query(*r, out_[r->job]);
        running_.clear();
        return sig;
      }
      finish_what_ended();
    }
    return 0;
  }

  void set_held_before(bool b) { held_before_ = b; }

 private:
  void start_what_may(size_t at_once) {
    for (auto it = pending_.begin(); it != pending_.end() && running_.size() < at_once;) {
      const QueryJob& job = jobs_[*it];
      if (busy_.count(job.device)) {
        ++it;
        continue;
      }
      start(*it);
      it = pending_.erase(it);
    }
  }

  void start(size_t j) {
    QueryOutcome& o = out_[j];
    const bool overlapped = o.overlapped, retried = o.retried;
    o = QueryOutcome{};  // a second attempt counts on its own
    o.overlapped = overlapped;
    o.retried = retried;
    o.values.assign(patterns_.size(), QueryValue{});
    ShellChild c = start_shell_reader(jobs_[j].command);
    o.started = c.started;
    if (!c.started) return;
    if (!running_.empty()) {
      o.overlapped = true;
      for (auto& r : running_) out_[r->job].overlapped = true;
    }
    busy_.insert(jobs_[j].device);
    running_.push_back(std::make_unique<Running>(
        Running{j, c, QueryCutter(patterns_), now_ms() + limits_.timeout_ms}));
    running_.back()->pidfd = open_pidfd(c.pid);
  }

  void wait_for_events() {
    std::vector<pollfd> fds;
    std::vector<Running*> who;
    int wait_ms = kPollMs;
    for (auto& r : running_) {
      if (!r->reaped && r->pidfd < 0) wait_ms = kShortPollMs;
      if (!r->reaped && r->pidfd >= 0) {
        fds.push_back(pollfd{r->pidfd, POLLIN, 0});
        who.push_back(nullptr);
      }
      if (r->child.out_fd < 0) continue;
      fds.push_back(pollfd{r->child.out_fd, POLLIN, 0});
      who.push_back(r.get());
    }
    const int n = poll(fds.data(), fds.size(), wait_ms);
    if (n <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0 || who[i] == nullptr) continue;  // an ended shell is reaped next
      if (!read_some(*who[i], buf_, sizeof buf_)) close_output(*who[i]);
    }
  }

  void finish_what_ended() {
    const int64_t now = now_ms();
    for (auto it = running_.begin(); it != running_.end();) {
      Running& r = **it;
      QueryOutcome& o = out_[r.job];
      if (!r.reaped) {
        reap(r, o, false);
        if (r.reaped) r.stop_at = now + limits_.grace_ms;
      }
      const bool done = r.reaped && (r.child.out_fd < 0 || now >= r.stop_at);
      if (!done && !r.reaped && now >= r.deadline) {
        kill_query(r, o);
        o.timed_out = true;
      } else if (!done) {
        ++it;
        continue;
      }
      close_output(r);
      close_pidfd(r);
      r.cutter.finish();
      o.values = r.cutter.values();
      o.last_line = r.last.text();
      busy_.erase(jobs_[r.job].device);
      it = running_.erase(it);
    }
  }

  const std::vector<QueryJob>& jobs_;
  const std::vector<std::string>& patterns_;
  const QueryLimits& limits_;
  std::vector<QueryOutcome>& out_;
  std::deque<size_t> pending_;
  std::vector<std::unique_ptr<Running>> running_;
  std::set<std::string> busy_;
  bool held_before_ = false;
  char buf_[65536];
};

}  // namespace

bool query_failed(const QueryOutcome& q) {
  if (!q.started || q.timed_out || !q.exited || q.exit_status != 0) return true;
  return std::any_of(q.values.begin(), q.values.end(), [](const QueryValue& v) { return !v.found; });
}

std::vector<QueryOutcome> run_queries(const std::vector<QueryJob>& jobs, const std::vector<std::string>& patterns,
                                      const QueryLimits& limits) {
  std::vector<QueryOutcome> out(jobs.size());
  for (auto& o : out) o.values.assign(patterns.size(), QueryValue{});
  auto pool = std::make_unique<Pool>(jobs, patterns, limits, &out);
  int sig = 0;
  {
    // An interrupt already held back (by a burn just before) is its owner's to act on.
    pool->set_held_before(interrupt_signal() != 0);
    InterruptHold hold;
    std::deque<size_t> all(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) all[j] = j;
    sig = pool->run(std::move(all), std::max<size_t>(limits.at_once, 1));
    std::deque<size_t> again;
    for (size_t j = 0; j < jobs.size() && sig == 0; ++j)
      if (out[j].overlapped && query_failed(out[j])) again.push_back(j);
    for (size_t j : again) out[j].retried = true;
    if (sig == 0 && !again.empty()) sig = pool->run(std::move(again), 1);
  }
  if (sig != 0) raise(sig);  // the hold is over: the signal takes its course now
  return out;
}
