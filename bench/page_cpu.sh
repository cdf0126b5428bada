#!/usr/bin/env bash
# CPU seconds (user + system) of `qel watermark` on one large JPEG and one raw RGB page, against
# Pillow decoding and encoding the same page with the same settings and no drawing (its codec cost,
# one thread): the watermarked page should cost qel less CPU than that copy costs Pillow. Prints
# the best of RUNS runs of each (CPU time varies with what else the machine runs), qel's wall time
# and peak resident memory, and exits 1 when qel's CPU exceeds LIMIT times Pillow's copy.
#
#   bench/page_cpu.sh [BUILD_FOLDER [WIDTHxHEIGHT [RUNS]]]   (defaults: build, 6000x8000, 5)
#   JPEG_LIMIT=1.0 RAW_LIMIT=0.6 bench/page_cpu.sh            (the defaults)
#   JPEG_WALL=0.37 RAW_WALL=0.29 bench/page_cpu.sh            (also fails when qel's best wall time,
#                                                             in seconds, is above; unset: not checked)
#
# The job: white "CONFIDENTIAL" in DejaVu Sans Bold at 35 % turned 45 degrees, over it a 600 x 300
# logo at 50 %, both centred; JPEG quality 90 with 4:2:0 chroma. The page is smooth gradients with
# noise, so that the codec does real work. Needs GNU time (`time`), python3-pil and
# fonts-dejavu-core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size=${2:-6000x8000}
runs=${3:-5}
jpeg_limit=${JPEG_LIMIT:-1.0}
raw_limit=${RAW_LIMIT:-0.6}
jpeg_wall=${JPEG_WALL:-}
raw_wall=${RAW_WALL:-}
qel=$build/bin/qel
gnu_time=/usr/bin/time
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
[[ -x $gnu_time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 2; }
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "needs Pillow: apt-get install python3-pil" >&2; exit 2; }
width=${size%x*}
height=${size#*x}
em=$(( (width < height ? width : height) / 30 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$width" "$height" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
folder, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
small = Image.linear_gradient("L").resize((width // 8, height // 8))
page = Image.merge("RGB", (small, small.rotate(90, expand=False), small.transpose(Image.FLIP_LEFT_RIGHT)))
page = page.resize((width, height), Image.BILINEAR)
noise = Image.effect_noise((width, height), 12).convert("RGB")
page = Image.blend(page, noise, 0.25)
page.save(f"{folder}/page.jpg", quality=90, subsampling=2)
with open(f"{folder}/page.rgb", "wb") as raw:
    raw.write(page.tobytes())
logo = Image.new("RGBA", (600, 300), (0, 0, 0, 0))
ImageDraw.Draw(logo).ellipse((20, 20, 580, 280), fill=(200, 40, 40, 255))
logo.filter(ImageFilter.GaussianBlur(12)).save(f"{folder}/logo.png")
PY

cat >"$work/copy.py" <<'PY'
import sys
from PIL import Image
kind, source, target, width, height = sys.argv[1:6]
if kind == "jpg":
    Image.open(source).save(target, quality=90, subsampling=2, optimize=False)
else:
    with open(source, "rb") as raw:
        page = Image.frombytes("RGB", (int(width), int(height)), raw.read())
    with open(target, "wb") as out:
        out.write(page.tobytes())
PY

# shellcheck source=bench/best_of.sh
source "$root/bench/best_of.sh"

printf '%d x %d, best of %d runs\n' "$width" "$height" "$runs"
printf '%-6s %12s %10s %12s %14s %8s\n' page "qel CPU s" "wall s" "peak MB" "Pillow copy s" ratio
failed=0
for kind in jpg rgb; do
  read -r cpu wall peak < <(best_of "$qel" watermark -q -f --text CONFIDENTIAL --bold --size "$em" --dpi 72 \
    --angle 45 --image-angle 0 --color white --opacity 35% --image "$work/logo.png" --image-opacity 50% \
    --raw-size "${width}x${height}" -o "$work/out.$kind" "$work/page.$kind")
  read -r copy _ _ < <(best_of /usr/bin/python3 "$work/copy.py" "$kind" "$work/page.$kind" "$work/copy.$kind" \
    "$width" "$height")
  ratio=$(awk -v a="$cpu" -v b="$copy" 'BEGIN { printf "%.2f", a / b }')
  limit=$jpeg_limit
  [[ $kind == rgb ]] && limit=$raw_limit
  printf '%-6s %12s %10s %12d %14s %8s\n' "$kind" "$cpu" "$wall" $(( peak * 1024 / 1000000 )) "$copy" "$ratio"
  if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "$kind: qel's CPU is $ratio times Pillow's copy, more than $limit" >&2
    failed=1
  fi
  wall_limit=$jpeg_wall
  [[ $kind == rgb ]] && wall_limit=$raw_wall
  if [[ -n $wall_limit ]] && awk -v w="$wall" -v l="$wall_limit" 'BEGIN { exit !(w > l) }'; then
    echo "$kind: qel's best wall time is $wall s, more than $wall_limit s" >&2
    failed=1
  fi
done
exit "$failed"
