// The process launcher on plain commands: what a child is given (input, output,
// process group, descriptors, SIGPIPE), how it ends (status, signal, time limit,
// interrupt) and what is kept of its output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "process.h"
#include "signals.h"

namespace {

using std::chrono::milliseconds;

SpawnOptions piped(ChildOutput output = ChildOutput::kStdout) {
  SpawnOptions o;
  o.output = output;
  o.keep_tail = 4096;
  return o;
}

// While alive, this process's own standard input is a pipe holding a line, so a child
// that inherited it instead of /dev/null would show it.
class OwnInputIsAPipe {
 public:
  OwnInputIsAPipe() {
    saved_ = dup(STDIN_FILENO);
    int p[2];
    EXPECT_EQ(0, pipe(p));
    EXPECT_EQ(6, write(p[1], "typed\n", 6));
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
  }
  ~OwnInputIsAPipe() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Spawn, WhatTheChildIsGivenAndHowItEnds) {
  OwnInputIsAPipe own_input;
  const std::string stdin_kind = "readlink /proc/self/fd/0; cat";
  // The shell's process group, then its process id.
  const std::string group = "read -r pid comm state ppid pgrp rest < /proc/$$/stat; echo \"$pgrp $$\"";
  struct Case {
    const char* name;
    Command cmd;
    SpawnOptions opt;
    std::string tail;  // "=": the two numbers printed are equal
    int exit_status;   // -1: killed
    int signal;
  };
  const Case cases[] = {
      {"a program with its argument vector", Command{"/bin/echo", {"echo", "a  b", "c"}}, piped(), "a  b c\n", 0, 0},
      {"shell text and its status", shell_command("echo out; exit 3"), piped(), "out\n", 3, 0},
      {"a program that cannot be run", Command{"/nonexistent/tool", {"tool"}}, piped(), "", 127, 0},
      {"killed by a signal", shell_command("kill -TERM $$"), piped(), "", -1, SIGTERM},
      {"input /dev/null, standard output piped", shell_command(stdin_kind), piped(), "/dev/null\n", 0, 0},
      {"input /dev/null, both piped", shell_command(stdin_kind), piped(ChildOutput::kStdoutAndStderr),
       "/dev/null\n", 0, 0},
      {"standard error not piped unless asked", shell_command("echo out; echo err >&2"), piped(), "out\n", 0, 0},
      {"standard error piped", shell_command("echo out; echo err >&2"), piped(ChildOutput::kStdoutAndStderr),
       "out\nerr\n", 0, 0},
      {"its own process group", shell_command(group), piped(), "=", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const ChildResult r = spawn(c.cmd, c.opt);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.started);
    if (c.tail == "=") {
      std::istringstream in(r.tail);
      long a = 0, b = -1;
      in >> a >> b;
      EXPECT_EQ(a, b) << r.tail;
    } else {
      EXPECT_EQ(c.tail, r.tail);
    }
    EXPECT_EQ(c.exit_status >= 0, r.exited);
    if (c.exit_status >= 0) {
      EXPECT_EQ(c.exit_status, r.exit_status);
    }
    EXPECT_EQ(c.signal, r.signal);
    EXPECT_EQ(c.exit_status >= 0 ? c.exit_status : 0, shell_status_of(r));
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(Spawn, InputGivenOnPurposeIsRead) {
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  ASSERT_EQ(7, write(p[1], "answer\n", 7));
  close(p[1]);
  SpawnOptions o = piped();
  o.stdin_fd = p[0];
  const ChildResult r = spawn(shell_command("cat"), o);
  close(p[0]);
  EXPECT_EQ("answer\n", r.tail);
}

TEST(Spawn, OnlyTheNamedDescriptorIsInheritedAndSigpipeAsAsked) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 3);
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo open || echo closed";
  // SIGPIPE is signal 13: bit 12 of the ignored-signals mask.
  const std::string sigpipe = "m=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status); [ $(( 0x$m & 0x1000 )) -ne 0 ] && "
                              "echo ignored || echo default";
  for (bool inherit : {false, true}) {
    SCOPED_TRACE(inherit);
    SpawnOptions o = piped();
    if (inherit) o.inherit_fd = fd;
    o.ignore_sigpipe = inherit;
    EXPECT_EQ(inherit ? "open\n" : "closed\n", spawn(shell_command(probe), o).tail);
    EXPECT_EQ(inherit ? "ignored\n" : "default\n", spawn(shell_command(sigpipe), o).tail);
  }
  close(fd);
}

// True once process `pid` has ended (gone, or a zombie), within about two seconds.
bool ends_soon(long pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, comm, state;
    if (!(stat >> pid_field >> comm >> state) || state == "Z") return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(Spawn, TimeLimitStopsTheWholeProcessGroup) {
  SpawnOptions o = piped();
  o.limit = milliseconds(300);
  // A background child of the shell holds the pipe as well; both must go.
  const ChildResult r = spawn(shell_command("sleep 30 & echo $!; sleep 30"), o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(SIGKILL, r.signal);
  EXPECT_EQ(0, shell_status_of(r));
  EXPECT_TRUE(ends_soon(atol(r.tail.c_str()))) << "background child " << r.tail;
}

TEST(Spawn, OutputEndsAGraceAfterTheChildEvenWhenABackgroundChildHoldsIt) {
  SpawnOptions o = piped();
  o.grace = milliseconds(200);
  const ChildResult r = spawn(shell_command("sleep 600 & echo $!"), o);  // no limit: only the grace ends it
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_FALSE(r.timed_out);
  const long background = atol(r.tail.c_str());
  ASSERT_GT(background, 0) << r.tail;
  kill(static_cast<pid_t>(background), SIGKILL);
}

TEST(Spawn, WatchedTextTailAndCountOfALongOutput) {
  SpawnOptions o = piped(ChildOutput::kStdoutAndStderr);
  o.keep_tail = 1000;
  o.watch = "psid mismatch";
  // The text comes first on standard error, then 3 MB on standard output.
  const ChildResult r =
      spawn(shell_command("echo '-E- PSID Mismatch' >&2; head -c 3000000 /dev/zero | tr '\\0' x; echo end"), o);
  EXPECT_TRUE(r.seen);
  EXPECT_EQ(std::string(996, 'x') + "end\n", r.tail);
  EXPECT_EQ(18u + 3000000u + 4u, r.output_bytes);
  o.watch = "not there";
  EXPECT_FALSE(spawn(shell_command("echo '-E- PSID Mismatch'"), o).seen);
}

TEST(Spawn, ReaderThatWantsNoMoreClosesThePipe) {
  SpawnOptions o;
  o.output = ChildOutput::kStdout;
  o.limit = std::chrono::seconds(20);  // should the pipe stay open
  std::string first;
  o.on_output = [&first](std::string_view bytes) {
    first.assign(bytes);
    return false;
  };
  const ChildResult r = spawn(shell_command("exec yes"), o);  // writes for ever unless its pipe closes
  EXPECT_EQ(SIGPIPE, r.signal);
  EXPECT_EQ("y\n", first.substr(0, 2));
}

TEST(Spawn, PendingInterruptStopsAChildThatAsksForIt) {
  // The interrupt stays recorded for the rest of the process: in a child of the test.
  EXPECT_EXIT(
      {
        InterruptHold hold;
        raise(SIGINT);
        SpawnOptions o;
        o.stop_on_interrupt = true;
        const ChildResult stopped = spawn(shell_command("sleep 30"), o);
        o.stop_on_interrupt = false;
        const ChildResult finished = spawn(shell_command("exit 4"), o);
        _exit(stopped.interrupted && !stopped.exited && !stopped.timed_out && finished.exited &&
                      finished.exit_status == 4
                  ? 0
                  : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Two children relayed side by side under their prefixes: each line of either arrives
// whole under its own prefix, however the children cut their writes; a line longer than
// the relay's limit comes in pieces of the limit, each under the prefix; what this
// process printed before comes first.
TEST(RunningChild, RelayedSideBySideEveryLineWholeUnderItsPrefix) {
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  char name[] = "/tmp/relayXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  {
    SpawnOptions a = piped(ChildOutput::kStdoutAndStderr), b = a;
    a.relay = b.relay = true;
    a.relay_prefix = "[A] ";
    b.relay_prefix = "[B] ";
    RunningChild first(shell_command("for i in 1 2 3 4 5; do printf 'a%s-' $i; sleep 0.02; printf 'end\\n'; "
                                     "printf 'err%s\\n' $i >&2; done; printf 'last'"),
                       a);
    RunningChild second(shell_command("printf 'b0\\n'; head -c 200000 /dev/zero | tr '\\0' x; sleep 0.05; "
                                      "printf 'b1\\nb2\\n'"),
                        b);
    printf("said before\n");  // buffered: flushed before the next relayed line
    while (!first.done() || !second.done()) wait_children({&first, &second}, 100);
  }
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::ifstream in(name);
  unlink(name);
  close(fd);
  std::vector<std::string> lines_a, lines_b;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (n++ == 0) {
      EXPECT_EQ("said before", line);
      continue;
    }
    if (line.rfind("[A] ", 0) == 0) lines_a.push_back(line.substr(4));
    else if (line.rfind("[B] ", 0) == 0) lines_b.push_back(line.substr(4));
    else ADD_FAILURE() << "a line without a prefix: " << line.substr(0, 80);
  }
  EXPECT_EQ((std::vector<std::string>{"a1-end", "err1", "a2-end", "err2", "a3-end", "err3", "a4-end", "err4",
                                      "a5-end", "err5", "last"}),
            lines_a);
  const std::string piece(kRelayLineBytes, 'x');
  EXPECT_EQ((std::vector<std::string>{"b0", piece, piece, piece, std::string(200000 - 3 * kRelayLineBytes, 'x') + "b1",
                                      "b2"}),
            lines_b);
}

}  // namespace
