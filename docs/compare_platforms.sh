#!/usr/bin/env bash
# Renders docs/compare_platforms.lua with the Linux build and with the Windows build under wine, and
# puts the pictures in docs/images/platforms/ and the two measure lists side by side on standard
# output. Needs build/ (scripts/build.sh build) and build-windows/ (scripts/test-windows.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/docs/images/platforms"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"
export QEL_SOURCE_DIR="$root" WINEPREFIX="$root/build-windows/wine-prefix" WINEDEBUG=-all
"$root/build/bin/qel" run "$root/docs/compare_platforms.lua" "$out" linux | grep -v '^registered' >"$scratch/linux"
wine "$root/build-windows/build/bin/qel.exe" run "$root/docs/compare_platforms.lua" "$out" windows 2>&1 |
  tr -d '\r' | grep -v '^registered' >"$scratch/windows"
paste -d '\n' "$scratch/linux" "$scratch/windows" | sed 'n;s/^/  windows: /;' | sed '/^  windows/!s/^/linux:   /'
