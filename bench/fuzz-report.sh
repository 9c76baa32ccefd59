#!/bin/sh
# Runs every libFuzzer target for a bounded number of executions or seconds and
# prints, per target, the executions done and the findings (crash/leak/timeout files).
#   bench/fuzz-report.sh [runs-per-target] [max-seconds-per-target]
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-1000000}
SECS=${2:-120}
BUILD=$(pwd)/build-fuzz
cmake -S . -B $BUILD -DCMAKE_CXX_COMPILER=clang++ -DQUILLEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build $BUILD -j "$(nproc)" >/dev/null
mkdir -p $BUILD/findings
printf '%-22s %14s %10s %9s\n' target executions seconds findings
for bin in $BUILD/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  seeds=$(pwd)/fuzz/corpus/${name#fuzz_}
  work=$BUILD/corpus/${name#fuzz_}
  mkdir -p "$work" "$BUILD/findings/$name"
  [ -d "$seeds" ] || seeds=
  log=$BUILD/findings/$name.log
  start=$(date +%s)
  "$bin" -runs="$RUNS" -max_total_time="$SECS" -max_len=4096 -rss_limit_mb=2048 -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$BUILD/findings/$name/" "$work" $seeds >"$log" 2>&1 || true
  secs=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$BUILD/findings/$name" -type f | wc -l)
  printf '%-22s %14s %10s %9s\n' "$name" "${execs:-?}" "$secs" "$found"
done
