#!/bin/sh
# Burns side by side: 8 outdated adapters whose burns take DELAY ms (default 20000),
# flashed by quillex -s, -s --parallel 8 and -s --parallel 4.
#   bench/burn_parallel.sh [build-dir] [runs] [delay-ms]   (root: the simulated server needs it)
set -eu
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
RUNS=${2:-1}
DELAY=${3:-20000}
if [ "$(id -u)" -ne 0 ]; then
  echo "burn_parallel.sh: the simulated server needs root (mount namespaces)" >&2
  exit 1
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quillex quillex_sim quillex_sim_flint quillex_sim_getvltxinfo -j 2 >/dev/null
mkdir -p "$BUILD/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Isim bench/burn_parallel_bench.cpp "$BUILD/sim/libquillex_sim.a" \
  -o "$BUILD/bench/burn_parallel_bench"
"$BUILD/bench/burn_parallel_bench" "$BUILD/quillex" "$RUNS" "$DELAY"
