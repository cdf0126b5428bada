#!/usr/bin/env bash
# The allocation sweep of the first render of a process (fonts, shaping and decoded-file caches
# filled for the first time): one qel process per k = 1, 1 + STEP, ... up to the number of
# allocations that render makes; endings checked as for the other fault scripts.
# Usage: run_cold_sweep.sh [STEP].
set -euo pipefail
# Run by hand, the programs come from the repository's build/ folder.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${QEL_SOURCE_DIR:=$root}" "${QEL_BIN:=$root/build/bin}" "${QEL_FAULT_SHIM:=$root/build/tests/faults/fault_shim.so}"
export QEL_SOURCE_DIR QEL_BIN QEL_FAULT_SHIM
step=${1:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp TMP=$work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
sweep() { LD_PRELOAD=$QEL_FAULT_SHIM "$QEL_BIN/qel" run "$QEL_SOURCE_DIR/tests/faults/allocation_sweep.lua" 1 cold "$1"; }

allocations=$(sweep 0 2>"$work/stderr" | tail -n 1) || { cat "$work/stderr" >&2; exit 1; }
: >"$work/endings"
for k in $(seq 1 "$step" "$allocations"); do
  if ! sweep "$k" >/dev/null 2>"$work/stderr"; then
    echo "cold k=$k:" >&2
    tail -n 30 "$work/stderr" >&2
    exit 1
  fi
  cat "$work/stderr" >>"$work/endings"
done
awk -f "$QEL_SOURCE_DIR/tests/faults/check_endings.awk" "$work/endings"
[ -z "$(ls -A "$work/tmp")" ] || { echo "left in the temporary folder" >&2; exit 1; }
echo "cold allocation sweep: k = 1..$allocations step $step;" \
  "$(awk '/^@@/ { n[$NF]++ } END { for (e in n) printf "%s %d ", e, n[e] }' "$work/endings")"
