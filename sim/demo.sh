#!/bin/sh
# make demo: runs quillex on the simulated demo server (see sim/README.md).
# Usage: sim/demo.sh BUILD_DIR
set -e
B="${1:-build}"
if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh: the simulated server needs root (mount namespaces)" >&2
  exit 1
fi
exec "$B/sim/quillex_sim_demo" "$B/quillex"
