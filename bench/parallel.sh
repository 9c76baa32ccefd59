#!/bin/sh
# The inventory and catalogue benchmarks: queries side by side against the old design,
# scaling in adapters and catalogue size, a catalogue pass against xmllint, and the
# memory bounds (100 MB catalogue, 1 GiB query line).
#   bench/parallel.sh [build-dir] [runs] [sections: i s c m]   (root: the simulated server needs it)
set -eu
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
RUNS=${2:-5}
SECTIONS=${3:-iscm}
if [ "$(id -u)" -ne 0 ]; then
  echo "parallel.sh: the simulated server needs root (mount namespaces)" >&2
  exit 1
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quillex quillex_sim quillex_sim_flint quillex_sim_getvltxinfo -j 2 >/dev/null
mkdir -p "$BUILD/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Isim bench/parallel_bench.cpp "$BUILD/sim/libquillex_sim.a" \
  -o "$BUILD/bench/parallel_bench"
"$BUILD/bench/parallel_bench" "$BUILD/quillex" "$RUNS" "$SECTIONS"
