/*
 * Keeps one flashing run per server with an exclusive flock on kFlashLockPath, and records SIGINT,
 * SIGTERM and SIGHUP while an InterruptHold lives instead of letting them end the process. The
 * handler only stores the first signal; interrupt_signal reads it, and end_run_if_interrupted
 * turns it into an exit with status 128 + signal.
 */
#include "run_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "globals.h"
#include "output.h"

const char* const kFlashLockPath = "/run/lock/quillex.lock";

namespace {
// 0 means no signal has been recorded yet; set only by hold_signal.
volatile sig_atomic_t g_pending_signal = 0;
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

void hold_signal(int sig) {
  // Only the first signal counts: a SIGTERM after a SIGINT leaves SIGINT recorded.
  if (g_pending_signal == 0) g_pending_signal = sig;
}

[[noreturn]] void refuse(const std::string& why) {
  std::string msg = strformat("FWUPG_ERROR: %s\n", why.c_str());
  // Standard output is flushed first so the error comes after anything already printed.
  fflush(stdout);
  fputs(msg.c_str(), stderr);
  log_event(kTagError, msg);
  exit(1);
}
}  // namespace

struct InterruptHold::Saved {
  struct sigaction old[3];
};

InterruptHold::InterruptHold() : saved_(new Saved) {
  struct sigaction sa;
  // Zeroed flags mean no SA_RESTART, so a blocking call interrupted by one of these signals fails
  // with EINTR.
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = hold_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kHeldSignals[i], nullptr, &saved_->old[i]);
    // A signal that whoever started us chose to ignore stays ignored.
    if (saved_->old[i].sa_handler != SIG_IGN) sigaction(kHeldSignals[i], &sa, nullptr);
  }
}

InterruptHold::~InterruptHold() {
  for (int i = 0; i < 3; ++i) sigaction(kHeldSignals[i], &saved_->old[i], nullptr);
  delete saved_;
}

int interrupt_signal() { return g_pending_signal; }

void end_run_if_interrupted() {
  int sig = g_pending_signal;
  if (sig == 0) return;
  std::string msg = strformat("Run interrupted by signal %d (%s) during a firmware flash: "
                              "the flash was allowed to finish, no further adapter is flashed.\n",
                              sig, strsignal(sig));
  print_message(msg);
  log_event(kTagError, msg);
  fflush(stdout);
  // Example: SIGTERM (15) gives exit status 143.
  exit(128 + sig);
}

void take_flash_lock() {
  // Its result is ignored: an existing /run/lock is fine, and any other problem shows up as open
  // failing below.
  mkdir("/run/lock", 01777);
  int fd = open(kFlashLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    refuse(strformat("could not open the flashing lock %s (%s); nothing was flashed.", kFlashLockPath,
                     strerror(errno)));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only EINTR is
  // retried.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      refuse(strformat("another quillex run is flashing adapters on this server (lock %s is held); "
                       "nothing was flashed. Run again once it has ended.",
                       kFlashLockPath));
    refuse(strformat("could not take the flashing lock %s (%s); nothing was flashed.", kFlashLockPath,
                     strerror(errno)));
  }
  // The descriptor stays open, and the lock held, until the process ends.
}
