// Interrupts (SIGINT, SIGTERM, SIGHUP) and the run. A burn is never abandoned half-way:
// an interrupt that arrives during a flash is held back until the flash has been
// settled. A run that can flash records interrupts for its whole length, so that its
// end (the reboot marker, the summary) is still written: every wait outside a flash
// stops early once one is recorded (interrupt_ends_waits), and the drivers end the run
// at the next step with status 128 + signal.
#pragma once

// While alive, SIGINT, SIGTERM and SIGHUP are recorded instead of acted on (a signal
// that was ignored when the hold began stays ignored); blocking calls that one of them
// interrupts fail with EINTR. The previous dispositions come back when it ends. Holds
// nest. A hold made with `flash` true marks the time of a flash: an interrupt recorded
// meanwhile arrived "during a flash", and waits do not stop for it.
class InterruptHold {
 public:
  explicit InterruptHold(bool flash = false);
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  struct Saved;
  Saved* saved_;
  bool flash_;
};

// The first signal recorded so far, or 0.
int interrupt_signal();

// True when the first signal recorded arrived while a flash hold was alive.
bool interrupt_during_flash();

// True when a wait for a child or for input should stop now: an interrupt has been
// recorded and no flash is under way.
bool interrupt_ends_waits();
