#include "signals.h"

#include <csignal>
#include <cstring>

namespace {
// Process-wide, as signals are.
volatile sig_atomic_t g_pending_signal = 0;   // the first interrupt recorded
volatile sig_atomic_t g_pending_in_flash = 0; // ... while a flash hold was alive
volatile sig_atomic_t g_flash_holds = 0;      // flash holds alive now
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

void hold_signal(int sig) {
  if (g_pending_signal != 0) return;
  g_pending_in_flash = g_flash_holds > 0;
  g_pending_signal = sig;
}
}  // namespace

struct InterruptHold::Saved {
  struct sigaction old[3];
};

InterruptHold::InterruptHold(bool flash) : saved_(new Saved), flash_(flash) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = hold_signal;  // no SA_RESTART: a blocking call returns with EINTR
  sigemptyset(&sa.sa_mask);
  if (flash_) g_flash_holds = g_flash_holds + 1;
  for (int i = 0; i < 3; ++i) {
    sigaction(kHeldSignals[i], nullptr, &saved_->old[i]);
    // A signal that whoever started us chose to ignore stays ignored.
    if (saved_->old[i].sa_handler != SIG_IGN) sigaction(kHeldSignals[i], &sa, nullptr);
  }
}

InterruptHold::~InterruptHold() {
  for (int i = 0; i < 3; ++i) sigaction(kHeldSignals[i], &saved_->old[i], nullptr);
  if (flash_) g_flash_holds = g_flash_holds - 1;
  delete saved_;
}

int interrupt_signal() { return g_pending_signal; }

bool interrupt_during_flash() { return g_pending_signal != 0 && g_pending_in_flash != 0; }

bool interrupt_ends_waits() { return g_pending_signal != 0 && g_flash_holds == 0; }
