// The one process launcher, and temporary files. Every child that this process starts
// is started here: stdout and stderr are flushed before, so no buffered text is written
// twice or out of order, and its standard input is /dev/null unless it is given one.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

#include "child_output.h"

// A stdio stream, closed on destruction.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// How long a vendor tool's command may run before it is stopped: each flash-tool query,
// each command of the Secure Boot probe, the image lookup. (The burn has no limit.)
constexpr int kToolTimeLimitSeconds = 60;

// A relayed line under a prefix is shown in pieces of this many bytes at most.
constexpr size_t kRelayLineBytes = 65536;

// What a child runs: a program with its argument vector, or a text for the shell.
struct Command {
  std::string program;            // the file executed
  std::vector<std::string> argv;  // argument 0 included
};
// "/bin/sh -c `text`", argument 0 "sh".
Command shell_command(const std::string& text);

// Where a child's standard output and error go.
enum class ChildOutput {
  kInherit,          // to this process's own
  kStdout,           // standard output on a pipe to this process, standard error its own
  kStdoutAndStderr,  // both on the pipe
};

// What differs between children. Every child runs in its own process group (an
// interrupt typed at the terminal reaches this process, not the child) and inherits no
// descriptor beyond 0-2 and `inherit_fd`.
struct SpawnOptions {
  int stdin_fd = -1;                               // standard input; -1: /dev/null
  ChildOutput output = ChildOutput::kInherit;
  std::optional<std::chrono::milliseconds> limit;  // killed with its process group past this
  bool relay = false;      // piped output copied to this process's stdout as it arrives
                           // (write errors dropped: a closed console is no error here)
  // With relay: the output shown line by line under this prefix when not empty
  // (LineRelay, pieces of kRelayLineBytes at most; stdout's buffer flushed before each).
  std::string relay_prefix;
  size_t keep_tail = 0;    // piped output: this many of its last bytes kept (ChildResult::tail)
  std::string watch;       // piped output: looked for as it streams, case ignored (ChildResult::seen)
  // Piped output, piece by piece; returning false closes the pipe (nothing more is read).
  std::function<bool(std::string_view)> on_output;
  int inherit_fd = -1;         // a descriptor passed on on purpose (the flashing lock, for the burn)
  bool ignore_sigpipe = false;  // the child starts with SIGPIPE ignored, else with the default
  // Stopped as at its limit once a wait should end for an interrupt (interrupt_ends_waits,
  // see signals.h), one pending before the start included: the caller then acts on it.
  bool stop_on_interrupt = false;
  // Piped output is read this long at most after the child has ended, even when a
  // background child of its own still holds the pipe.
  std::chrono::milliseconds grace{1000};
};

// How a child ended.
struct ChildResult {
  bool started = false;    // the pipe and the fork succeeded
  bool exited = false;     // ended normally ...
  int exit_status = -1;    // ... with this status
  int signal = 0;          // killed by this signal (also when stopped by us)
  bool timed_out = false;  // stopped at its limit
  bool interrupted = false;  // stopped for a pending interrupt
  std::string tail;        // the last keep_tail bytes of its piped output
  bool seen = false;       // the watched text appeared in its piped output
  uint64_t output_bytes = 0;  // piped output read
};

// The status a shell would report for a child: its exit status, 0 when it was killed,
// nothing when it was not started.
std::optional<int> shell_status_of(const ChildResult& r);

// A child started with its options and not waited for, so that several can run at
// once: the caller loops on wait_children() until done(). Destroying one that is not
// done stops it (its process group killed) and reaps it.
class RunningChild {
 public:
  RunningChild(const Command& cmd, SpawnOptions options);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // Reaped, and its output (if piped) read to the end or for the grace time.
  bool done() const { return done_; }
  // Kills its process group now and reaps it (`timed_out`/`interrupted` say why, when
  // one of them is meant); nothing when done.
  void stop(bool timed_out = false, bool interrupted = false);
  const ChildResult& result() const { return result_; }
  int pid() const { return pid_; }

 private:
  friend void wait_children(const std::vector<RunningChild*>& children, int max_wait_ms);
  void add_poll(std::vector<pollfd>* fds, int64_t* wait_ms, int64_t now) const;
  void advance(int64_t now, char* buf, size_t size);
  void read_output(char* buf, size_t size);
  void take_output(std::string_view bytes);
  bool reap(bool block);
  void close_output();
  void finish();  // done: descriptors closed, tail and scan into the result

  SpawnOptions opt_;
  ChildResult result_;
  int pid_ = -1;
  int out_fd_ = -1;      // read end of the output pipe, non-blocking
  int pidfd_ = -1;       // readable once the child has ended; -1 where the kernel has none
  bool reaped_ = false;
  bool done_ = false;
  int64_t deadline_ = 0;  // the end of the limit, when there is one
  int64_t stop_at_ = 0;   // end of the grace time, once reaped
  std::unique_ptr<OutputTail> tail_;
  std::unique_ptr<TextScan> scan_;
  std::unique_ptr<LineRelay> lines_;  // relay under a prefix
};

// Waits until one of `children` has output, has ended or reaches a time (its limit, the
// end of its grace), at most `max_wait_ms`, or until a signal arrives; then reads,
// reaps and stops each as due.
void wait_children(const std::vector<RunningChild*>& children, int max_wait_ms);

// Starts `cmd` and waits until it is done.
ChildResult spawn(const Command& cmd, const SpawnOptions& options = {});

// A file made by mkstemp from `templ` (ending in XXXXXX), close-on-exec. Removed on
// destruction unless keep() was called.
class TempFile {
 public:
  explicit TempFile(const std::string& templ);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { keep_ = true; }
  void remove_now();   // closes and removes the file now

 private:
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
};

// Reads a whole file; returns false when it cannot be opened.
bool read_file(const std::string& path, std::string* out);
