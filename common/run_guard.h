// Guards around flashing: one flashing run per server, and interrupts that arrive
// while the flash tool is burning.
#pragma once

#include <string>

// System-wide lock file held by every run that can flash.
extern const char* const kFlashLockPath;

// Takes the flashing lock (flock, exclusive) for the rest of the process. When another
// run holds it, or it cannot be taken at all, writes a message to stderr (and the event
// log, if open) and exits with status 1.
void take_flash_lock();

// While a flash is under way, SIGINT, SIGTERM and SIGHUP are held back: the flash tool
// is left to finish. Returns the first such signal received so far, or 0.
int interrupt_signal();

// Called once a flash outcome has been logged: when an interrupt arrived meanwhile, logs
// that the run was interrupted and exits with status 128 + signal.
void end_run_if_interrupted();

// Installs the holding handlers (returns the previous ones through the guard's
// destructor). Used by the process helper around the flash tool's run.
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
