#!/usr/bin/env bash
# Installs the 32-bit Windows cross toolchain, wine and the fonts its tests draw with, then
# cross-builds Lua 5.1 and log4cplus from Debian's source packages into build-windows/deps. Each
# step is skipped when its result is already there; apt's and the builds' output goes to
# build-windows/logs and is shown only when a step fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build-windows"
deps="$out/deps"
logs="$out/logs"
sources="$out/sources"
toolchain="$root/cmake/mingw-i686.cmake"
mkdir -p "$deps" "$logs" "$sources"
# shellcheck source=lib/packages.sh
packages_label=setup-windows
. "$root/scripts/lib/packages.sh"

# Runs "$@" with its output in a log; on failure prints the log's tail and stops.
step() {
  local name=$1; shift
  local log="$logs/$name.log"
  echo "setup-windows: $name"
  if ! "$@" >"$log" 2>&1; then
    echo "setup-windows: $name failed; last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# apt takes a lock that another installer may hold for a while: wait for it instead of failing.
apt_get() {
  local attempt
  for attempt in $(seq 1 60); do
    if packages_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"; then return 0; fi
    if ! fuser /var/lib/dpkg/lock-frontend /var/lib/apt/lists/lock >/dev/null 2>&1; then return 1; fi
    sleep 5
  done
  return 1
}

# The deb-src lines are made from the machine's own deb lines, so no archive is named here.
add_source_lines() {
  local list=/etc/apt/sources.list.d/qel-deb-src.sources
  [ -f "$list" ] && return 0
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
      [ "$file" = "$list" ] && continue
      sed -n 's/^Types:.*\<deb\>.*/Types: deb-src/p; /^Types:/!p' "$file"
      echo
    done | packages_as_root tee "$list" >/dev/null
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | packages_as_root tee /etc/apt/sources.list.d/qel-deb-src.list >/dev/null
  fi
}

# The faces the wine tests draw with, which wine finds among the system's fonts: DejaVu Sans,
# WenQuanYi Micro Hei (CJK), Lohit Devanagari and Symbola (monochrome emoji and symbols).
font_packages=(fonts-dejavu-core fonts-wqy-microhei fonts-lohit-deva fonts-symbola)
toolchain_packages=(g++-mingw-w64-i686 wine wine32:i386 dpkg-dev "${font_packages[@]}")
install_toolchain() {
  local missing=() package
  for package in "${toolchain_packages[@]}"; do installed "$package" || missing+=("$package"); done
  local have_sources=1
  [ -f /etc/apt/sources.list.d/qel-deb-src.sources ] || [ -f /etc/apt/sources.list.d/qel-deb-src.list ] || have_sources=0
  if [ ${#missing[@]} -eq 0 ] && [ "$have_sources" = 1 ]; then return 0; fi
  if ! packages_can_become_root; then
    echo "neither root nor sudo: run as root: dpkg --add-architecture i386 && apt-get install ${missing[*]}"
    return 1
  fi
  dpkg --print-foreign-architectures | grep -qx i386 || packages_as_root dpkg --add-architecture i386
  add_source_lines
  apt_get update -q
  if [ ${#missing[@]} -gt 0 ]; then apt_get install -y -q --no-install-recommends "${missing[@]}"; fi
}

# Fetches and unpacks a Debian source package once (apt-get source needs no root).
fetch_source() {
  local package=$1
  local existing
  existing=$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$existing" ] && return 0
  (cd "$sources" && apt-get source -q "$package")
}
source_dir() { find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

# Lua 5.1 as one DLL (lua51.dll with its import library), so that the engine and every plug-in share
# one interpreter: two static copies would each have their own empty-table sentinel and nil object.
build_lua() {
  local dir
  dir=$(source_dir lua5.1)
  local build="$out/lua-build"
  local library="$deps/bin/lua51.dll"
  if [ -f "$library" ] && [ -z "$(find "$dir/src" -newer "$library" -name '*.[ch]' | head -n 1)" ]; then
    return 0
  fi
  rm -rf "$build"; mkdir -p "$build" "$deps/lib" "$deps/include" "$deps/bin"
  local file objects=()
  for file in "$dir"/src/*.c; do
    case "$(basename "$file")" in lua.c|luac.c|print.c) continue ;; esac
    local object="$build/$(basename "${file%.c}").o"
    i686-w64-mingw32-gcc -O2 -Wall -DLUA_BUILD_AS_DLL -c "$file" -o "$object"
    objects+=("$object")
  done
  i686-w64-mingw32-gcc -shared -o "$library" "${objects[@]}" -Wl,--out-implib,"$deps/lib/liblua5.1.dll.a"
  cp "$dir"/src/lua.h "$dir"/src/luaconf.h "$dir"/src/lualib.h "$dir"/src/lauxlib.h "$deps/include/"
  cp "$dir"/etc/lua.hpp "$deps/include/" 2>/dev/null || printf '%s\n' 'extern "C" {' '#include "lua.h"' \
    '#include "lualib.h"' '#include "lauxlib.h"' '}' >"$deps/include/lua.hpp"
}

# log4cplus as a DLL built with its own CMake project and our toolchain file: one logger hierarchy
# for the engine and the plug-ins, which the engine configures. Without its thread pool (used only
# for asynchronous appends, which we do not use): under wine, its four threads ending while
# qel.exe exits crashed the process now and then (SIGSEGV after the script's last line).
build_log4cplus() {
  local dir
  dir=$(source_dir log4cplus)
  local build="$out/log4cplus-build"
  cmake -S "$dir" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=ON \
    -DLOG4CPLUS_BUILD_TESTING=OFF -DLOG4CPLUS_BUILD_LOGGINGSERVER=OFF -DUNICODE=OFF \
    -DLOG4CPLUS_ENABLE_DECORATED_LIBRARY_NAME=OFF -DWITH_UNIT_TESTS=OFF -DLOG4CPLUS_SINGLE_THREADED=OFF \
    -DLOG4CPLUS_ENABLE_THREAD_POOL=OFF
  cmake --build "$build"
  cmake --install "$build"
}

step toolchain install_toolchain
step lua-source fetch_source lua5.1
step log4cplus-source fetch_source log4cplus
step lua build_lua
step log4cplus build_log4cplus
echo "setup-windows: ready in $deps"
