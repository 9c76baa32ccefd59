/*
 * Points descriptor 1 at descriptor 2 while the object lives, and keeps a copy of the real
 * descriptor 1 so that restore() or the destructor can put it back once.
 */
#include "stdout_aside.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutAside::StdoutAside() {
  fflush(stdout);
  // With a minimum of 3 the copy never lands on descriptors 0 to 2, and close-on-exec keeps it out
  // of children started meanwhile.
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0) return;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(saved_);
    saved_ = -1;
  }
}

StdoutAside::~StdoutAside() { restore(); }

void StdoutAside::restore() {
  if (saved_ < 0) return;
  fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  saved_ = -1;
}
