/*
 * Runs flash-tool query commands as shell children, several at once but never two for the same
 * device, and cuts pattern values from each output as it streams. Pool holds the pending job
 * indices, the running queries and the set of busy devices. Each turn of run starts what may,
 * waits on the children and records the finished ones into the outcomes. run_queries runs every
 * job once, then reruns one at a time those that failed while another query overlapped; an
 * interrupt stops the pool and is raised again once the hold ends.
 */
#include "query_pool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>

#include "process.h"
#include "signals.h"
#include "text.h"

namespace {

// 64 MiB.
constexpr size_t kMaxDrain = 64u << 20;  // output read and dropped after the last value, at most
constexpr int kPollMs = 100;

// One query on its way.
struct Running {
  size_t job;
  QueryCutter cutter;
  size_t drained = 0;  // bytes read after every value was decided
  std::unique_ptr<RunningChild> child;
  LastLine last{};  // of the whole output, the drained part included

  // Takes one piece of output; false once the rest is not worth reading.
  bool take(std::string_view bytes) {
    // Fed before anything else, so the last line reflects the drained part too.
    last.feed(bytes);
    if (!cutter.all_decided()) {
      cutter.feed(bytes);
      return true;
    }
    drained += bytes.size();
    // Returning false makes RunningChild close the pipe; the child itself is still waited for
    // until it ends or reaches its limit.
    return drained < kMaxDrain;  // a tool that does not stop talking is cut off
  }
};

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
      if (interrupt_ends_waits()) {
        for (auto& r : running_) r->child->stop();
        running_.clear();
        return interrupt_signal();
      }
      start_what_may(at_once);
      wait_for_events();
      finish_what_ended();
    }
    return 0;
  }

 private:
  void start_what_may(size_t at_once) {
    // A job whose device is busy keeps its place, so pending order is preserved.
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
    // Clears values and status from an earlier attempt; only the two flags carry over.
    o = QueryOutcome{};  // a second attempt counts on its own
    o.overlapped = overlapped;
    o.retried = retried;
    o.values.assign(patterns_.size(), QueryValue{});
    // Kept on the heap, so the pointer captured by on_output stays valid as running_ grows.
    auto r = std::make_unique<Running>(Running{j, QueryCutter(patterns_), 0, nullptr});
    SpawnOptions opt;
    opt.output = ChildOutput::kStdout;
    opt.limit = std::chrono::milliseconds(limits_.timeout_ms);
    opt.grace = std::chrono::milliseconds(limits_.grace_ms);
    opt.on_output = [run = r.get()](std::string_view bytes) { return run->take(bytes); };
    r->child = std::make_unique<RunningChild>(shell_command(jobs_[j].command), std::move(opt));
    o.started = r->child->result().started;
    // An unstarted job is neither running nor marks its device busy, and query_failed counts it as
    // failed.
    if (!o.started) return;
    if (!running_.empty()) {
      // Overlap is marked on both sides: the new query and every one already running.
      o.overlapped = true;
      for (auto& other : running_) out_[other->job].overlapped = true;
    }
    busy_.insert(jobs_[j].device);
    running_.push_back(std::move(r));
  }

  void wait_for_events() {
    std::vector<RunningChild*> children;
    for (auto& r : running_) children.push_back(r->child.get());
    wait_children(children, kPollMs);
  }

  void finish_what_ended() {
    for (auto it = running_.begin(); it != running_.end();) {
      Running& r = **it;
      if (!r.child->done()) {
        ++it;
        continue;
      }
      const ChildResult& c = r.child->result();
      QueryOutcome& o = out_[r.job];
      o.timed_out = c.timed_out;
      o.exited = c.exited;
      o.exit_status = c.exit_status;
      // Flushes a last line that had no line feed, so its value counts.
      r.cutter.finish();
      o.values = r.cutter.values();
      o.last_line = r.last.text();
      // Frees the device for a pending job of the same device.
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
};

}  // namespace

bool query_failed(const QueryOutcome& q) {
  if (!q.started || q.timed_out || !q.exited || q.exit_status != 0) return true;
  // Every pattern must have been found, besides a clean zero exit.
  return std::any_of(q.values.begin(), q.values.end(), [](const QueryValue& v) { return !v.found; });
}

std::vector<QueryOutcome> run_queries(const std::vector<QueryJob>& jobs, const std::vector<std::string>& patterns,
                                      const QueryLimits& limits) {
  std::vector<QueryOutcome> out(jobs.size());
  // Sized up front so that every outcome has one slot per pattern, even for a job never started
  // after an interrupt.
  for (auto& o : out) o.values.assign(patterns.size(), QueryValue{});
  auto pool = std::make_unique<Pool>(jobs, patterns, limits, &out);
  int sig = 0;
  {
    InterruptHold hold;
    std::deque<size_t> all(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) all[j] = j;
    // An at_once of 0 is treated as 1.
    sig = pool->run(std::move(all), std::max<size_t>(limits.at_once, 1));
    std::deque<size_t> again;
    for (size_t j = 0; j < jobs.size() && sig == 0; ++j)
      if (out[j].overlapped && query_failed(out[j]) && !out[j].timed_out) again.push_back(j);
    for (size_t j : again) out[j].retried = true;
    // One at a time, so no rerun can overlap another.
    if (sig == 0 && !again.empty()) sig = pool->run(std::move(again), 1);
  }
  if (sig != 0) raise(sig);  // the hold is over: the signal takes its course now
  return out;
}

int32_t query_firmware_value(int32_t boot, const std::string& pif, std::string* value, const char* fw_match_pattern) {
  const std::string pat = fw_match_pattern ? fw_match_pattern : "";
  const std::vector<QueryOutcome> out = run_queries({QueryJob{query_command(boot, pif), pif}}, {pat});
  if (!out[0].started) {
    fputs(kQueryStartFailed, stderr);
    return 1;
  }
  const QueryValue& v = out[0].values[0];
  if (!v.found || v.length > v.value.size()) return 1;  // nothing, or not all of it, was kept
  *value = v.value;
  return 0;
}
