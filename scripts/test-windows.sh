#!/usr/bin/env bash
# Builds the 32-bit Windows module, BitmapBuffer.dll and qel.exe (after scripts/setup-windows.sh has
# the toolchain, wine, Lua and log4cplus), checks the plug-in's exports and imports, and runs the
# module's script tests under wine in a prefix inside build-windows/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build-windows"
"$root/scripts/setup-windows.sh"

echo "test-windows: build"
log="$out/logs/build.log"
if ! { cmake -S "$root/windows" -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
         -DQEL_DEPS="$out/deps" -DQEL_WERROR=ON && cmake --build "$out/build"; } >"$log" 2>&1; then
  echo "test-windows: build failed; last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi

echo "test-windows: exports and imports of qel_Watermark.dll"
dump=$(i686-w64-mingw32-objdump -p "$out/build/bin/qel_Watermark.dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s+\[' | awk '{print $NF}')
if ! grep -q 'pei-i386' <<<"$dump" || [ "$exports" != register_in_engine ]; then
  echo "test-windows: qel_Watermark.dll must be a 32-bit DLL exporting register_in_engine only; exports: $exports" >&2
  exit 1
fi
for dll in gdiplus.dll GDI32.dll ole32.dll KERNEL32.dll; do
  if ! grep -qi "DLL Name: $dll" <<<"$dump"; then
    echo "test-windows: qel_Watermark.dll does not import $dll" >&2
    exit 1
  fi
done

export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all
# The prefix's wine server would linger for a while after the last program: end it with the tests.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: new wine prefix"
  wineboot --init >"$out/logs/wineboot.log" 2>&1 || { tail -n 20 "$out/logs/wineboot.log" >&2; exit 1; }
fi
# wineboot returns while the new prefix's services are still being set up: the tests start once
# the prefix's wine server has ended, so that none of them runs beside that work.
wineserver -w
echo "test-windows: script tests under wine"
python3 "$root/windows/tests/run_wine_tests.py" --bin "$out/build/bin" --source "$root" --prefix "$WINEPREFIX" \
  --tmp "$out/test-tmp" "$@"
