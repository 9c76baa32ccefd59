#!/bin/sh
# Times `quillex -c` on a simulated server of 32 dual-port adapters and 8 other NICs
# with a 5,000-entry catalogue, against the floor of the 96 flash-tool queries run
# through the shell in a loop, and prints both medians, peak memory and the ratio.
#   bench/inventory.sh [build-dir] [runs]      (root: the simulated server needs it)
set -eu
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
RUNS=${2:-21}
if [ "$(id -u)" -ne 0 ]; then
  echo "inventory.sh: the simulated server needs root (mount namespaces)" >&2
  exit 1
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quillex quillex_sim quillex_sim_flint -j 2 >/dev/null
mkdir -p "$BUILD/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Isim bench/inventory_bench.cpp "$BUILD/sim/libquillex_sim.a" \
  -o "$BUILD/bench/inventory_bench"
"$BUILD/bench/inventory_bench" "$BUILD/quillex" "$RUNS"
