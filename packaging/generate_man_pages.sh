#!/usr/bin/env bash
# Writes the man pages qel(1), qel-watermark(1), qel-run(1) and qel-fonts(1) from what --help prints,
# so that they name exactly the options the program takes: generate_man_pages.sh QEL OUTPUT_DIR VERSION
set -euo pipefail
qel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# help2man runs NAME --help; a command of qel is given to it as a program of its own name.
page() {
  local name=$1 summary=$2 command=$3
  local program="$work/$name"
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$qel" "$command" >"$program"
  chmod +x "$program"
  help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
    --name="$summary" --output="$out/$name.1" "$program"
  gzip -9nf "$out/$name.1"
}
page qel "image engine that runs Lua scripts with plug-ins and watermarks images" ""
page qel-watermark "draw a text and/or image watermark over images" watermark
page qel-run "run a Lua 5.1 script with the qel plug-ins" run
page qel-fonts "list the font families qel watermark --font takes" fonts
