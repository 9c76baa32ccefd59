// Interrupts that arrive while the flash tool is burning are held back, so that the
// flash is never abandoned half-way.
#pragma once

// While alive, SIGINT, SIGTERM and SIGHUP are recorded instead of acted on (a signal
// that was ignored when the hold began stays ignored). The previous dispositions come
// back when it ends.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

// The first signal held back so far, or 0.
int interrupt_signal();
