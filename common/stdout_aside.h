// Standard output set aside for a while: what the process writes to descriptor 1
// meanwhile (its own texts and its children's) goes to standard error instead, and the
// real standard output is kept for one document written at the end.
#pragma once

#include <string>

class StdoutAside {
 public:
  // Flushes stdout, keeps a close-on-exec copy of descriptor 1 and points descriptor 1
  // at descriptor 2. When that fails nothing is set aside and ok() is false.
  StdoutAside();
  // Puts the real standard output back (restore()).
  ~StdoutAside();
  StdoutAside(const StdoutAside&) = delete;
  StdoutAside& operator=(const StdoutAside&) = delete;

  bool ok() const { return saved_ >= 0; }
  // Flushes stdout and points descriptor 1 at the real standard output again.
  void restore();

 private:
  int saved_ = -1;
};
