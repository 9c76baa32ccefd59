#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::optional<int> decode_shell_status(int st) {
  if (st == -1) return std::nullopt;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 0;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}
}  // namespace

std::optional<int> shell_run(const std::string& command) {
  fflush(stdout);
  fflush(stderr);
  return decode_shell_status(system(command.c_str()));
}

int shell_status(const std::string& command) { return shell_run(command).value_or(255); }

ShellPipe::ShellPipe(const std::string& command) {
  fflush(stdout);
  fflush(stderr);
  fp_ = popen(command.c_str(), "r");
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

ChildResult run_program(const std::string& program, const std::vector<std::string>& argv,
                        int capture_fd) {
  ChildResult r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pfd[2] = {-1, -1};
  if (capture_fd >= 0 && pipe(pfd) != 0) capture_fd = -1;

  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    if (pfd[0] >= 0) { ::close(pfd[0]); ::close(pfd[1]); }
    return r;
  }
  if (pid == 0) {
    // Own process group: an interrupt typed at the terminal reaches this program, which
    // lets the child finish, and not the child itself.
    setpgid(0, 0);
    if (capture_fd >= 0) {
      dup2(pfd[1], STDOUT_FILENO);
      dup2(pfd[1], STDERR_FILENO);
      ::close(pfd[0]);
      ::close(pfd[1]);
    }
    execv(program.c_str(), args.data());
    _exit(1);
  }
  r.started = true;
  if (capture_fd >= 0) {
    ::close(pfd[1]);
    char buf[4096];
    for (;;) {
      ssize_t n = read(pfd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(STDOUT_FILENO, buf, static_cast<size_t>(n));
      write_all(capture_fd, buf, static_cast<size_t>(n));
    }
    ::close(pfd[0]);
  }
  int st = 0;
  for (;;) {
    pid_t w = waitpid(pid, &st, 0);
    if (w < 0) {
      if (errno == EINTR) continue;
      return r;  // lost the child: not an outcome we can vouch for
    }
    if (WIFEXITED(st)) {
      r.exited = true;
      r.exit_status = WEXITSTATUS(st);
      return r;
    }
    if (WIFSIGNALED(st)) {
      r.signal = WTERMSIG(st);
      return r;
    }
  }
}

TempFile::TempFile(const std::string& templ) {
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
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
