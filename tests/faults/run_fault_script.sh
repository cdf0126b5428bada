#!/usr/bin/env bash
# Runs a fault script of this folder in qel with the fault library preloaded, then checks its
# standard error, where the script ends each case with "@@ CASE... ENDING": every case that failed
# printed the out-of-memory token (and no token but the renderer's documented ones: GDI+ that cannot
# start is "unknown"), every case that succeeded printed none, and nothing is left in the temporary
# folder. Usage: run_fault_script.sh SCRIPT.lua [ARGS...]; QEL_BIN, QEL_SOURCE_DIR, QEL_FAULT_SHIM set.
set -euo pipefail
script=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp TMP=$work/tmp
# The fault library comes before the sanitizer's runtime on purpose: it forwards to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

if ! LD_PRELOAD=$QEL_FAULT_SHIM "$QEL_BIN/qel" run "$QEL_SOURCE_DIR/tests/faults/$script" "$@" 2>"$work/stderr"; then
  tail -n 40 "$work/stderr" >&2
  exit 1
fi

awk '
  /^Error:/ {
    tokens[$0]++; errors++
    if ($0 != "Error:##err_no_memory##" && $0 != "Error:##err_unknown##") { print "an undocumented error line: " $0; bad = 1 }
    next
  }
  /^@@ / {
    ending = $NF; $NF = ""; name = substr($0, 4)
    if (ending ~ /^fail/ && tokens["Error:##err_no_memory##"] < 1) { print name ": failed without the out-of-memory token"; bad = 1 }
    if (ending ~ /^(same|differs|succeeded)$/ && errors > 0) { print name ": an error line on success"; bad = 1 }
    delete tokens; errors = 0; runs++
    next
  }
  END { if (runs == 0) { print "no runs"; bad = 1 } exit bad }
' "$work/stderr"

if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "left in the temporary folder:" >&2
  ls -la "$work/tmp" >&2
  exit 1
fi
