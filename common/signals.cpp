#include "signals.h"

#include <csignal>
#include <cstring>

namespace {
volatile sig_atomic_t g_pending_signal = 0;
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

void hold_signal(int sig) {
  if (g_pending_signal == 0) g_pending_signal = sig;
}
}  // namespace

struct InterruptHold::Saved {
  struct sigaction old[3];
};

InterruptHold::InterruptHold() : saved_(new Saved) {
  struct sigaction sa;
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
