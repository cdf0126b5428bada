#!/usr/bin/env bash
# Runs a fault script of this folder in qel with the fault library preloaded, then checks the
# endings on its standard error (check_endings.awk) and that nothing is left in the temporary folder. Usage: run_fault_script.sh SCRIPT.lua [ARGS...].
set -euo pipefail
# Run by hand, the programs come from the repository's build/ folder.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${QEL_SOURCE_DIR:=$root}" "${QEL_BIN:=$root/build/bin}" "${QEL_FAULT_SHIM:=$root/build/tests/faults/fault_shim.so}"
export QEL_SOURCE_DIR QEL_BIN QEL_FAULT_SHIM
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

awk -f "$QEL_SOURCE_DIR/tests/faults/check_endings.awk" "$work/stderr"

if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "left in the temporary folder:" >&2
  ls -la "$work/tmp" >&2
  exit 1
fi
