#!/usr/bin/env bash
# Stamps qpdf's own test PDFs (from Debian's qpdf source package) with the built qel and checks every
# output (tests/engine/pdf/corpus_check.py says how). Needs a deb-src line for apt and poppler-utils.
#
#   scripts/pdf-corpus.sh [BUILD_FOLDER [WORK_FOLDER]]   (defaults: build, a temporary folder)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-}
if [[ -z $work ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work"
if ! ls qpdf-*/ >/dev/null 2>&1; then
  apt-get source --download-only qpdf >/dev/null
  tar -xzf qpdf_*.orig.tar.gz --wildcards '*.pdf'
fi
exec python3 "$root/tests/engine/pdf/corpus_check.py" "$build/bin/qel" "$work" "${JOBS:-4}"
