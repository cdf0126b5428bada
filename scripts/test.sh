#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test under them (skip that with --quick).
# Run it as yourself (packages are installed through sudo when needed) or as root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=lib/ctest_output.sh
. "$root/scripts/lib/ctest_output.sh"
"$root/scripts/setup.sh"

quick=0
[ "${1:-}" = --quick ] && quick=1
jobs=$(nproc)

echo "== build and test"
"$root/scripts/build.sh" build -DQEL_WERROR=ON
ctest_readable "$root/build" --output-on-failure -j "$jobs"

if [ "$quick" = 0 ]; then
  echo "== build and test with sanitizers"
  "$root/scripts/build.sh" build-sanitize -DQEL_WERROR=ON -DQEL_SANITIZE=ON -DQEL_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
  ctest_readable "$root/build-sanitize" --output-on-failure -j "$jobs"
fi

# --- The Windows build: the same module for 32-bit Windows, its script tests under wine.
echo "== Windows build and tests under wine"
"$root/scripts/test-windows.sh"
