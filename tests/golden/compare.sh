#!/bin/sh
# The golden comparison: runs the fixed set of command lines of golden_main.cpp with two
# quillex binaries, each scenario on a fresh simulated server, and diffs what they did
# (stdout, stderr, exit statuses, the event log, the reports, the flash-tool calls and
# the files left behind; times, __LINE__ numbers and scratch names normalised).
#   tests/golden/compare.sh OLD_BIN NEW_BIN [SCENARIO-SUBSTRING]
# Needs root (the simulated server) and a build of this tree (BUILD, default build/).
# Exit status 0 when both binaries behave the same, 1 when they differ (diff -u on
# stdout), 2 on a usage or run error. KEEP=1 keeps the two output directories.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 OLD_BIN NEW_BIN [SCENARIO-SUBSTRING]" >&2; exit 2; }
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
driver=$BUILD/tests/quillex_golden
[ -x "$driver" ] || { echo "$driver missing: cmake --build $BUILD --target quillex_golden" >&2; exit 2; }
for b in "$1" "$2"; do [ -x "$b" ] || { echo "$b: no executable" >&2; exit 2; }; done
out=$(mktemp -d /var/tmp/quillex-golden.XXXXXX)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$out"' EXIT
# Both binaries at once: the servers are independent.
"$driver" "$1" "$out/old" ${3:+"$3"} >/dev/null & pid=$!
"$driver" "$2" "$out/new" ${3:+"$3"} >/dev/null || { wait $pid; exit 2; }
wait $pid || exit 2
n=$(ls "$out/old" | wc -l)
if diff -ru "$out/old" "$out/new"; then
  echo "golden: no difference in $n scenarios" >&2
  [ "${KEEP:-0}" = 1 ] && echo "golden: outputs kept in $out" >&2
  exit 0
fi
echo "golden: the binaries differ (scenarios: $n)" >&2
[ "${KEEP:-0}" = 1 ] && echo "golden: outputs kept in $out" >&2
exit 1
