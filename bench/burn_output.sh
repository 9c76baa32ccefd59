#!/bin/sh
# quillex's own peak RSS while a burn prints a huge output (100 MB by default):
# successful, failing and PSID-mismatch burns, optionally beside another quillex binary.
#   bench/burn_output.sh [build-dir] [runs] [megabytes] [other-quillex]   (root: the simulated server needs it)
set -eu
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
RUNS=${2:-3}
MB=${3:-100}
OTHER=${4:-}
if [ "$(id -u)" -ne 0 ]; then
  echo "burn_output.sh: the simulated server needs root (mount namespaces)" >&2
  exit 1
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quillex quillex_sim quillex_sim_flint quillex_sim_getvltxinfo -j 2 >/dev/null
mkdir -p "$BUILD/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Isim bench/burn_output_bench.cpp "$BUILD/sim/libquillex_sim.a" \
  -o "$BUILD/bench/burn_output_bench"
"$BUILD/bench/burn_output_bench" "$BUILD/quillex" "$RUNS" "$MB" $OTHER
