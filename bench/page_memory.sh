#!/usr/bin/env bash
# Peak resident memory of `qel watermark` on a long document (GNU time's maximum resident set
# size): a TIFF of PAGES pages against a TIFF of one such page. Pages are drawn one at a time, so
# the long document should peak at about what one page does; exits 1 when it peaks more than
# 1.5 times as high as the single page.
#
#   bench/page_memory.sh [BUILD_FOLDER [PAGES [WIDTHxHEIGHT]]]   (defaults: build, 200, 2480x3508)
#
# The default page is A4 at 300 dpi (26 MB of pixels), deflate-compressed so that the files stay
# small. Needs GNU time (Debian package `time`) and python3 to write the fixture.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
pages=${2:-200}
size=${3:-2480x3508}
qel=$build/bin/qel
gnu_time=/usr/bin/time
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
[[ -x $gnu_time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 2; }
width=${size%x*}
height=${size#*x}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A little-endian TIFF of N RGB pages, each one deflate strip of a gradient that differs per page.
write_tiff() {  # write_tiff PATH N
  python3 - "$1" "$2" "$width" "$height" <<'PY'
import struct, sys, zlib
path, count, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "wb") as out:
    out.write(b"II*\0" + struct.pack("<I", 0))
    previous_link = 4
    for page in range(count):
        row = bytes((x + page * 7) & 0xFF for x in range(width * 3))
        strip = zlib.compress(b"".join(row[(y % 97):] + row[:(y % 97)] for y in range(height)), 6)
        strip_at = out.tell()
        out.write(strip)
        if out.tell() % 2: out.write(b"\0")
        bits_at = out.tell(); out.write(struct.pack("<HHH", 8, 8, 8))
        res_at = out.tell(); out.write(struct.pack("<II", 300, 1))
        entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 8),
                   (262, 3, 1, 2), (273, 4, 1, strip_at), (277, 3, 1, 3), (278, 4, 1, height),
                   (279, 4, 1, len(strip)), (282, 5, 1, res_at), (283, 5, 1, res_at), (296, 3, 1, 2)]
        directory_at = out.tell()
        out.write(struct.pack("<H", len(entries)))
        for tag, kind, n, value in entries:
            out.write(struct.pack("<HHI", tag, kind, n) + (struct.pack("<HH", value, 0) if kind == 3 and n == 1 else struct.pack("<I", value)))
        link_at = out.tell()
        out.write(struct.pack("<I", 0))
        out.seek(previous_link); out.write(struct.pack("<I", directory_at)); out.seek(0, 2)
        previous_link = link_at
PY
}
write_tiff "$work/one.tif" 1
write_tiff "$work/document.tif" "$pages"

page_mb=$(( width * height * 3 / 1000000 ))
printf '%s pages of %d x %d (%d MB of pixels each)\n' "$pages" "$width" "$height" "$page_mb"
printf '%-28s %6s %10s %8s\n' case status "peak MB" seconds
measure() {  # measure LABEL INPUT: prints the line and sets peak (KiB)
  local label=$1 input=$2 status=0
  "$gnu_time" -f '%M %e' -o "$work/usage" "$qel" watermark --text CONFIDENTIAL --size 72 --angle 30 -q \
    "$input" -o "$work/out.tif" -f 2>"$work/err" || status=$?
  local seconds
  read -r peak seconds < <(tail -n 1 "$work/usage") || true
  printf '%-28s %6s %10d %8s\n' "$label" "$status" $(( peak * 1024 / 1000000 )) "$seconds"
  (( status == 0 )) || { cat "$work/err" >&2; exit 1; }
}
measure "1 page" "$work/one.tif"
single=$peak
measure "$pages pages" "$work/document.tif"
document=$peak
written=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print('ok' if d[:4]==b'II*\0' else 'bad')" "$work/out.tif")
[[ $written == ok ]] || { echo "the output is not a TIFF" >&2; exit 1; }
if (( document * 2 > single * 3 )); then
  echo "the $pages-page document peaks at more than 1.5 times one page" >&2
  exit 1
fi
echo "ok: $pages pages peak at $(awk -v d="$document" -v s="$single" 'BEGIN { printf "%.2f", d / s }') times one page"
