#!/bin/sh
# Runs require_qel.lua in the interpreter $1 with the build's qel.so ($2 its folder), and checks that
# qel.so needs no Lua library, leaves only lua_* functions to its host, and prints nothing on require.
set -eu
interpreter=$1
modules=$2
here=$(cd "$(dirname "$0")" && pwd)
library="$modules/qel.so"

if readelf -d "$library" | grep NEEDED | grep -i lua; then
  echo "qel.so needs a Lua library" >&2
  exit 1
fi
unresolved=$(ldd -r "$library" 2>&1 | sed -n 's/^undefined symbol: \([^ 	]*\).*/\1/p' | grep -v '^lua' || true)
if [ -n "$unresolved" ]; then
  echo "qel.so leaves functions other than Lua's unresolved: $unresolved" >&2
  exit 1
fi

said=$("$interpreter" -e "package.cpath='$modules/?.so;'..package.cpath; require 'qel'")
if [ -n "$said" ]; then
  echo "require 'qel' printed: $said" >&2
  exit 1
fi
exec "$interpreter" -e "package.cpath='$modules/?.so;'..package.cpath" "$here/require_qel.lua"
