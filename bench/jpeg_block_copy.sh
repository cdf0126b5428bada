#!/usr/bin/env bash
# A JPEG watermarked into a JPEG keeping the source's blocks, against jpegtran's lossless copy of
# the same file (`jpegtran -copy all`, libjpeg-turbo's entropy decoding and encoding of every block)
# measured in the same run: a corner mark and the anchors' centred job on a 48 MP page. Prints the
# best CPU (user + system) and wall time of RUNS runs and the peak resident memory of each, the
# ratios, the page's block arrays and what qel holds beyond them, and the output's size; exits 1
# when a ratio or the memory is over its limit.
#
#   bench/jpeg_block_copy.sh [BUILD_FOLDER [WIDTHxHEIGHT [RUNS]]]   (defaults: build, 6000x8000, 5)
#   CORNER_CPU=1.2 CENTRED_WALL=1.5 BEYOND_MB=32 bench/jpeg_block_copy.sh   (the defaults)
#
# The page is the anchors' kind (smooth gradients, soft blobs, sensor-like noise), quality 90 with
# 4:2:0 chroma. Needs GNU time (`time`), python3-pil, python3-numpy, libjpeg-turbo-progs and
# fonts-dejavu-core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size=${2:-6000x8000}
runs=${3:-5}
corner_cpu=${CORNER_CPU:-1.2}
centred_wall=${CENTRED_WALL:-1.5}
beyond_mb=${BEYOND_MB:-32}
qel=$build/bin/qel
gnu_time=/usr/bin/time
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
[[ -x $gnu_time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 2; }
command -v jpegtran >/dev/null || { echo "needs jpegtran: apt-get install libjpeg-turbo-progs" >&2; exit 2; }
/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null || { echo "needs python3-pil and python3-numpy" >&2; exit 2; }
width=${size%x*}
height=${size#*x}
em=$(( (width < height ? width : height) / 30 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$width" "$height" <<'PY'
import sys
import numpy as np
from PIL import Image, ImageDraw, ImageFilter
folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(7)
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
x /= w
y /= h
r = 40 + 150 * (1 - y) + 30 * np.sin(6.0 * x + 2.0 * y)
g = 60 + 110 * x + 40 * np.cos(5.0 * y - 3.0 * x)
b = 90 + 120 * y * (1 - x) + 25 * np.sin(9.0 * x * y)
for cx, cy, rad, col in [(0.3, 0.25, 0.18, (90, -40, -60)), (0.7, 0.6, 0.22, (-50, 60, 30))]:
    f = np.exp(-((x - cx) ** 2 + ((y - cy) * h / w) ** 2) / (rad * rad))
    r += col[0] * f
    g += col[1] * f
    b += col[2] * f
page = np.stack([r, g, b], axis=-1)
del r, g, b, x, y
page += rng.normal(0.0, 6.0, size=page.shape).astype(np.float32)
np.clip(page, 0, 255, out=page)
Image.fromarray(page.astype(np.uint8), "RGB").save(f"{folder}/page.jpg", quality=90, subsampling=2)
logo = Image.new("RGBA", (600, 300), (0, 0, 0, 0))
ImageDraw.Draw(logo).ellipse((20, 20, 580, 280), fill=(200, 40, 40, 255))
logo.filter(ImageFilter.GaussianBlur(8)).save(f"{folder}/logo.png")
PY

# shellcheck source=bench/best_of.sh
source "$root/bench/best_of.sh"

# The runs alternate, so that a change in the machine's load falls on both.
read -r copy_cpu copy_wall copy_peak < <(best_of jpegtran -copy all -outfile "$work/copy.jpg" "$work/page.jpg")
read -r corner_cpu_s corner_wall corner_peak < <(best_of "$qel" watermark -q -f --text "© Ada Lovelace 2026" \
  --gravity southeast --margin 2% --size 2% --color white --opacity 85% -o "$work/corner.jpg" "$work/page.jpg")
read -r centred_cpu centred_wall_s centred_peak < <(best_of "$qel" watermark -q -f --text CONFIDENTIAL --bold \
  --size "$em" --dpi 72 --angle 45 --image-angle 0 --color white --opacity 35% --image "$work/logo.png" \
  --image-opacity 50% -o "$work/centred.jpg" "$work/page.jpg")
read -r copy_cpu2 copy_wall2 _ < <(best_of jpegtran -copy all -outfile "$work/copy.jpg" "$work/page.jpg")
copy_cpu=$(awk -v a="$copy_cpu" -v b="$copy_cpu2" 'BEGIN { print (a < b ? a : b) }')
copy_wall=$(awk -v a="$copy_wall" -v b="$copy_wall2" 'BEGIN { print (a < b ? a : b) }')

# The block arrays libjpeg-turbo holds: 128 bytes a block, each component's rows and columns of
# blocks rounded up to its sampling factors (4:2:0: luma to 2, chroma 1).
blocks_mb=$(awk -v w="$width" -v h="$height" 'BEGIN {
  ly = int((h + 15) / 16) * 2; lx = int((w + 15) / 16) * 2; cy = int((h + 15) / 16); cx = int((w + 15) / 16);
  printf "%.0f", (lx * ly + 2 * cx * cy) * 128 / 1e6 }')
source_bytes=$(stat -c %s "$work/page.jpg")

printf '%d x %d, best of %d runs; blocks %s MB; source %d bytes\n' "$width" "$height" "$runs" "$blocks_mb" "$source_bytes"
printf '%-16s %8s %8s %9s %10s %12s\n' run "CPU s" "wall s" "peak MB" "vs copy" "bytes"
printf '%-16s %8s %8s %9d %10s %12d\n' "jpegtran -copy" "$copy_cpu" "$copy_wall" $(( copy_peak * 1024 / 1000000 )) - \
  "$(stat -c %s "$work/copy.jpg")"
failed=0
check() {  # name cpu wall peakKiB ratio-kind limit
  local name=$1 cpu=$2 wall=$3 peak=$4 kind=$5 limit=$6 ratio peak_mb bytes
  if [[ $kind == cpu ]]; then ratio=$(awk -v a="$cpu" -v b="$copy_cpu" 'BEGIN { printf "%.2f", a / b }')
  else ratio=$(awk -v a="$wall" -v b="$copy_wall" 'BEGIN { printf "%.2f", a / b }'); fi
  peak_mb=$(( peak * 1024 / 1000000 ))
  bytes=$(stat -c %s "$work/$name.jpg")
  printf '%-16s %8s %8s %9d %6s %3s %12d\n' "$name" "$cpu" "$wall" "$peak_mb" "$ratio" "$kind" "$bytes"
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "$name: $kind $ratio times jpegtran's, more than $limit" >&2
    failed=1
  fi
  if (( peak_mb > blocks_mb + beyond_mb )); then
    echo "$name: peak $peak_mb MB, more than the blocks' $blocks_mb MB + $beyond_mb MB" >&2
    failed=1
  fi
  if (( bytes > source_bytes * 103 / 100 + 4096 )); then
    echo "$name: $bytes bytes, more than 3 % (+4 KB) over the source's $source_bytes" >&2
    failed=1
  fi
}
check corner "$corner_cpu_s" "$corner_wall" "$corner_peak" cpu "$corner_cpu"
check centred "$centred_cpu" "$centred_wall_s" "$centred_peak" wall "$centred_wall"
exit "$failed"
