// Child processes and temporary files. Every helper flushes stdout and stderr
// before a child starts, so no buffered text is written twice or out of order.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A stdio stream, closed on destruction.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Runs `command` through /bin/sh and waits. The shell gets /dev/null as standard input
// and its own process group. Returns the shell's exit status (0-255), 0 when it was
// killed, nothing when the shell could not be started. With `timeout_s` > 0, a command
// still running after that many seconds is killed with its whole process group and
// *timed_out (when given) is set; the result is then 0. A command still running when
// an interrupt ends waits (see interrupt_ends_waits in signals.h) is killed the same
// way, result 0: the caller asks interrupt_signal().
std::optional<int> shell_run(const std::string& command, int timeout_s = 0, bool* timed_out = nullptr);
// The same with 255 standing for a shell that could not be started.
int shell_status(const std::string& command);

// A pipe reading a shell command's standard output (popen), closed on destruction.
class ShellPipe {
 public:
  explicit ShellPipe(const std::string& command);
  ~ShellPipe();
  ShellPipe(const ShellPipe&) = delete;
  ShellPipe& operator=(const ShellPipe&) = delete;
  bool ok() const { return fp_ != nullptr; }
  FILE* get() const { return fp_; }
  // Reads the next line including its line feed (any length, NUL bytes kept).
  // Returns false at end of output.
  bool read_line(std::string* line);
  // Reads and drops what is left of the output, closes the pipe and returns the exit
  // status as shell_status does (-1 if not open).
  int close();

 private:
  FILE* fp_ = nullptr;
};

// Outcome of a program run directly (no shell).
struct ChildResult {
  bool started = false;   // fork succeeded
  bool exited = false;    // ended normally
  int exit_status = -1;   // when exited
  int signal = 0;         // when killed by a signal
};

// The last `limit` bytes of a child's output.
class OutputTail {
 public:
  explicit OutputTail(size_t limit) : limit_(limit) {}
  void append(const char* p, size_t n);
  std::string str() const;
  size_t total() const { return total_; }

 private:
  size_t limit_;
  size_t total_ = 0;
  std::string data_;  // grows to twice the limit at most before the front is dropped
};

// Runs `program` with argument vector `argv` (argv[0] included) and waits until it
// has exited or been killed: meant for runs that must never be abandoned or killed
// (the flash tool). The child gets /dev/null as standard input, SIGPIPE ignored (should
// this process die, the tool's writes fail instead of killing it half-way through),
// and its own process group, so an interrupt typed at the terminal
// reaches this process (which holds it back, see signals.h) and not the child. It
// inherits descriptor `inherit_fd` (when >= 0) and no other beyond 0-2. When `capture`
// is given, the child's standard output and error are relayed live to this process's
// stdout (write errors dropped) and their tail kept in *capture; reading stops about a
// second after the child has exited, even when a background child of its own still
// holds the pipe.
ChildResult run_program(const std::string& program, const std::vector<std::string>& argv,
                        OutputTail* capture = nullptr, int inherit_fd = -1);

// A shell command started without waiting, its standard output on a pipe. The child
// runs "/bin/sh -c command" in its own process group (pid == process group id) with
// /dev/null as standard input and the default SIGPIPE disposition; its standard error
// is this process's. `out_fd` is the read end (close-on-exec, non-blocking), owned by
// the caller. started is false when the pipe or the fork failed.
struct ShellChild {
  bool started = false;
  int pid = -1;
  int out_fd = -1;
};
ShellChild start_shell_reader(const std::string& command);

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
