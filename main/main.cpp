/*
 * Runs the command line and flushes stdout before returning its status.
 */
#include <cstdio>

#include "cli.h"

int main(int argc, char** argv) {
  int rc = quillex_main(argc, argv);
  fflush(stdout);
  return rc;
}
