#!/usr/bin/env bash
# Soak: N renders (default 10000) in one qel process, a third failing on purpose; checks that open
# descriptors, temporary files and memory end where they started. Usage: scripts/soak.sh [N [BUILD]]
# (BUILD: the build folder, default build/; build it first with scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
renders=${1:-10000}
build=${2:-$root/build}
shim=$build/tests/faults/fault_shim.so
[ -x "$build/bin/qel" ] && [ -f "$shim" ] || { echo "soak: build $build first (scripts/build.sh)" >&2; exit 2; }
# Under AddressSanitizer freed memory waits in its quarantine, so resident memory says nothing there;
# its leak check at exit takes that part.
resident=check
case "$(ldd "$build/bin/qel")" in *libasan*) resident=skip ;; esac
temporary=$(mktemp -d)
trap 'rm -rf "$temporary"' EXIT
# The fault library is loaded for its counters and to skip the error reports' half-second pause;
# it fails nothing unless asked to.
TMPDIR=$temporary TMP=$temporary QEL_SOURCE_DIR=$root QEL_FAULT_SHIM=$shim \
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$shim \
  "$build/bin/qel" run "$root/tests/faults/soak.lua" "$renders" "$resident" 2> >(grep -v -x -e 'Error:##err_no_memory##' -e 'ERROR common: Error:##err_no_memory##' >&2)
