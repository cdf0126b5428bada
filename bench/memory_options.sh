#!/usr/bin/env bash
# Peak resident memory of `qel watermark` on a large page (GNU time's maximum resident set size):
# without memory options, with --low-memory, and with --memory-limit set to the input and result
# pages plus 2 %, and with --memory-limit 64M. Checks that --low-memory peaks at no more than 1.3
# pages, that a limited run succeeds and stays within the limit plus 48 MiB, and that a page drawn in
# bands (PNG, JPEG) peaks below 128 MB; then that pages decoded whole (a PNG with alpha, a BMP) peak
# at no more than 1.3 of their pages and the process's fixed 48 MiB with --low-memory; exits 1 when
# a check fails.
#
#   bench/memory_options.sh [BUILD_FOLDER [WIDTHxHEIGHT]]      (defaults: build, 12000x9000)
#
# The page is random pixels (the encoders' worst case), written as PNG. Needs GNU time
# (Debian package `time`) and about five pages of free disk in TMPDIR.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size=${2:-12000x9000}
qel=$build/bin/qel
gnu_time=/usr/bin/time
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
[[ -x $gnu_time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 2; }

width=${size%x*}
height=${size#*x}
page_bytes=$(( (width * 3 + 3) / 4 * 4 * height ))
limit=$(( page_bytes * 2 * 102 / 100 ))
slack=$(( 48 << 20 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $(( width * height * 3 )) /dev/urandom >"$work/page.rgb"
"$qel" watermark --text x --opacity 0 --compression 1 --raw-size "$size" "$work/page.rgb" -o "$work/page.png" -q
rm "$work/page.rgb"
"$qel" run /dev/stdin <<<'local b = assert(LBitmap.new(300, 120, 0x2060A0)); assert(b:save(arg[1]))' \
  "$work/logo.png" >/dev/null

failed=0
printf '%s page: %d x %d, %d MB of pixels; limit %d MB (2 pages + 2 %%)\n' \
  "$(basename "$work/page.png")" "$width" "$height" $(( page_bytes / 1000000 )) $(( limit / 1000000 ))
printf '%-44s %6s %10s %7s %8s  %s\n' case status "peak MB" pages seconds check
measure() {  # measure LABEL CHECK ARGS...: CHECK is "ratio" (<= 1.3 pages), "whole" (<= 1.3 pages and
             # 48 MiB), "limit", "bands" or "-"
  local label=$1 check=$2
  shift 2
  local page_bytes=${page_bytes_now:-$page_bytes}
  local status=0
  TMPDIR=$work TMP=$work "$gnu_time" -f '%M %e' -o "$work/usage" "$qel" "$@" 2>"$work/err" || status=$?
  local kib=0 seconds=0
  # The last line is ours; GNU time puts "Command exited with non-zero status N" before it.
  read -r kib seconds < <(tail -n 1 "$work/usage") || true
  local bytes=$(( kib * 1024 ))
  local pages
  pages=$(awk -v b="$bytes" -v p="$page_bytes" 'BEGIN { printf "%.2f", b / p }')
  local verdict=ok
  if (( status != 0 )); then
    verdict="FAILED: $(tail -1 "$work/err")"
  elif [[ $check == ratio ]] && (( bytes * 10 > page_bytes * 13 )); then
    verdict="over 1.3 pages"
  elif [[ $check == whole ]] && (( bytes * 10 > page_bytes * 13 + slack * 10 )); then
    verdict="over 1.3 pages and 48 MiB"
  elif [[ $check == limit ]] && (( bytes > limit + slack )); then
    verdict="over the limit + 48 MiB"
  elif [[ $check == bands ]] && (( bytes > 128000000 )); then
    verdict="over 128 MB"
  fi
  [[ $verdict == ok ]] || failed=1
  [[ $check == - ]] && verdict="(reference)"
  printf '%-44s %6s %10d %7s %8s  %s\n' "$label" "$status" $(( bytes / 1000000 )) "$pages" "$seconds" "$verdict"
}

text=(--text CONFIDENTIAL --size 200 --angle 30)
out=$work/out.png
measure "watermark (no memory option)" - watermark "${text[@]}" "$work/page.png" -o "$out" -f
measure "watermark --low-memory" ratio watermark --low-memory "${text[@]}" "$work/page.png" -o "$out" -f
measure "watermark --low-memory, JPEG out" ratio watermark --low-memory "${text[@]}" "$work/page.png" \
  -o "$work/out.jpg" -f
measure "--memory-limit 2.02 pages watermark" limit --memory-limit "$limit" watermark "${text[@]}" \
  "$work/page.png" -o "$out" -f
measure "--memory-limit 2.02 pages, image over text" limit --memory-limit "$limit" watermark "${text[@]}" \
  --image "$work/logo.png" --image-opacity 0.3 "$work/page.png" -o "$out" -f
measure "--memory-limit 64M watermark (in bands)" bands --memory-limit 64M watermark "${text[@]}" \
  "$work/page.png" -o "$out" -f
measure "--memory-limit 64M watermark, JPEG out" bands --memory-limit 64M watermark "${text[@]}" \
  "$work/page.png" -o "$work/out.jpg" -f
measure "watermark, BMP out (whole page)" - watermark "${text[@]}" "$work/page.png" -o "$work/out.bmp" -f

# Pages decoded whole: a BMP (from the page), and a PNG with alpha (random, made by python3's zlib).
"$qel" watermark --text x --opacity 0 "$work/page.png" -o "$work/page.bmp" -q
measure "watermark --low-memory, BMP in and out" whole watermark --low-memory "${text[@]}" "$work/page.bmp" \
  -o "$work/out.bmp" -f
rm "$work/page.bmp"
python3 - "$work/alpha.png" "$width" "$height" <<'PYTHON'
import os, struct, sys, zlib
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
packer = zlib.compressobj(1)
rows = [packer.compress(b"\0" + os.urandom(width * 4)) for _ in range(height)] + [packer.flush()]
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
    out.write(chunk(b"IDAT", b"".join(rows)) + chunk(b"IEND", b""))
PYTHON
page_bytes_now=$(( width * height * 4 ))  # colour and alpha
measure "watermark --low-memory, PNG with alpha" whole watermark --low-memory "${text[@]}" "$work/alpha.png" \
  -o "$out" -f
exit "$failed"
