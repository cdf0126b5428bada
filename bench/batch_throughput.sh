#!/usr/bin/env bash
# Photos per second of `qel watermark` on a folder of JPEG photos with every core, and what a
# process start costs per file: the same files through one worker (-j 1) against one qel process
# per file. The job is the anchors' batch: a white bold "CONFIDENTIAL" at 35 % turned 45 degrees and
# a 600 x 300 logo at 50 %, centred, JPEG quality 90.
#
#   bench/batch_throughput.sh [BUILD_FOLDER [FILES [WIDTHxHEIGHT [JOBS]]]]
#   (defaults: build, 300, 1200x800, the usable cores)
#
# Inputs are made here (python3's standard library writes raw pages and the logo, qel turns the
# pages into JPEG photos), so nothing but the build is needed. With EXPECT_PHOTOS_PER_SECOND=R it
# exits 1 when the best run falls below 90 % of R (a figure taken on this machine, as in
# docs/performance.md). RUNS (default 3) batch runs are made; the best counts. With GNU time
# (Debian package `time`) each run also says the CPU time a photo took, workers included.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
files=${2:-300}
size=${3:-1200x800}
jobs=${4:-$(nproc)}
runs=${RUNS:-3}
qel=$build/bin/qel
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
width=${size%x*}
height=${size#*x}
em=$(( height / 25 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/raw" "$work/in" "$work/out" "$work/alone"

# Eight distinct pages (smooth colours and a little noise, so that the codec does real work) and a
# logo with soft edges.
python3 - "$work" "$width" "$height" <<'PY'
import math, random, struct, sys, zlib
work, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for page in range(8):
    rng = random.Random(page)
    noise = int.from_bytes(bytes(rng.randrange(8) for _ in range(width * 3 + 4096)), "little")
    rows = []
    for y in range(height):
        base = bytes(((x * 160 // width + y * 90 // height + c * 40 + page * 23) & 0xF8)
                     for x in range(0, width, 8) for c in range(3))
        row = b"".join(base[i:i + 3] * 8 for i in range(0, len(base), 3))[:width * 3]
        shifted = (noise >> (8 * ((y * 131) % 4096))) & ((1 << (8 * len(row))) - 1)
        rows.append((int.from_bytes(row, "little") ^ shifted).to_bytes(len(row), "little"))
    with open(f"{work}/raw/page{page}.rgb", "wb") as out:
        out.write(b"".join(rows))
lw, lh = 600, 300
raw = bytearray()
for y in range(lh):
    raw.append(0)
    for x in range(lw):
        d = 1 - math.hypot((x - lw / 2) / (lw / 2), (y - lh / 2) / (lh / 2))
        a = 0 if d <= 0 else 255 if d >= 0.2 else int(d * 5 * 255)
        raw += bytes((200, x * 255 // lw, y * 255 // lh, a))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
with open(f"{work}/logo.png", "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", lw, lh, 8, 6, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
PY
"$qel" watermark -q --raw-size "$size" --text . --size 4 --opacity 1% --quality 90 --format jpg \
  --out-dir "$work/photos" "$work/raw"
for (( i = 0; i < files; i++ )); do
  ln "$work/photos/page$(( i % 8 )).jpg" "$(printf '%s/in/photo%05d.jpg' "$work" "$i")"
done

mark=(--text CONFIDENTIAL --bold --size "$em" --dpi 72 --angle 45 --image-angle 0 --color white --opacity 35%
      --image "$work/logo.png" --image-opacity 50%)
seconds_now() { date +%s.%N; }
# User + system CPU seconds of a run (workers included) where GNU time is installed: on a busy
# machine the CPU a photo takes says more than the wall time.
timed=()
[[ -x /usr/bin/time ]] && timed=(/usr/bin/time -f '%U %S' -o "$work/usage")
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

printf 'qel watermark: %d photos %s JPEG, -j %d (%d cores usable)\n' "$files" "$size" "$jobs" "$(nproc)"
best=
for (( run = 1; run <= runs; run++ )); do
  rm -rf "$work/out"
  start=$(seconds_now)
  "${timed[@]}" "$qel" watermark -q "${mark[@]}" -j "$jobs" --out-dir "$work/out" "$work/in"
  wall=$(elapsed "$start" "$(seconds_now)")
  written=$(ls "$work/out" | wc -l)
  (( written == files )) || { echo "run $run wrote $written of $files photos" >&2; exit 1; }
  cpu=
  [[ ${#timed[@]} -gt 0 ]] && cpu=$(awk -v n="$files" '{ printf ", CPU %.1f ms a photo", ($1 + $2) * 1000 / n }' "$work/usage")
  printf '  run %d: %s s, %.1f photos/s%s\n' "$run" "$wall" "$(awk -v n="$files" -v s="$wall" 'BEGIN { print n / s }')" "$cpu"
  if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
done
rate=$(awk -v n="$files" -v s="$best" 'BEGIN { printf "%.1f", n / s }')
echo "batch: best $best s, $rate photos/s"

# Start-up: the first files through one worker, then each in a process of its own.
alone=$(( files < 40 ? files : 40 ))
mkdir -p "$work/few"
for (( i = 0; i < alone; i++ )); do ln "$(printf '%s/in/photo%05d.jpg' "$work" "$i")" "$work/few/"; done
rm -rf "$work/out"
start=$(seconds_now)
"${timed[@]}" "$qel" watermark -q "${mark[@]}" -j 1 --out-dir "$work/out" "$work/few"
together=$(elapsed "$start" "$(seconds_now)")
together_cpu=$([[ ${#timed[@]} -gt 0 ]] && awk '{ print $1 + $2 }' "$work/usage" || echo 0)
start=$(seconds_now)
"${timed[@]}" bash -c 'qel=$1 out=$2; shift 2; for photo in "$out"/../few/*.jpg; do
    "$qel" watermark -q "$@" -j 1 -o "$out/$(basename "$photo")" "$photo" || exit 1; done' \
  run "$qel" "$work/alone" "${mark[@]}"
apart=$(elapsed "$start" "$(seconds_now)")
apart_cpu=$([[ ${#timed[@]} -gt 0 ]] && awk '{ print $1 + $2 }' "$work/usage" || echo 0)
awk -v n="$alone" -v t="$together" -v a="$apart" -v tc="$together_cpu" -v ac="$apart_cpu" 'BEGIN {
  printf "start-up: %d photos through one worker %.1f ms a photo, one process a photo %.1f ms a photo: %.1f ms of start-up a process, paid once per worker in a batch\n",
         n, t * 1000 / n, a * 1000 / n, (a - t) * 1000 / n
  if (ac > 0) printf "start-up in CPU time: %.1f ms a photo through one worker, %.1f ms a photo one process each: %.1f ms a process\n",
                     tc * 1000 / n, ac * 1000 / n, (ac - tc) * 1000 / n }'
cmp -s "$work/out/photo00000.jpg" "$work/alone/photo00000.jpg" \
  || { echo "a photo drawn in a batch differs from the same photo drawn alone" >&2; exit 1; }

if [[ -n ${EXPECT_PHOTOS_PER_SECOND:-} ]]; then
  if awk -v r="$rate" -v e="$EXPECT_PHOTOS_PER_SECOND" 'BEGIN { exit !(r < 0.9 * e) }'; then
    echo "below 90 % of the expected $EXPECT_PHOTOS_PER_SECOND photos/s" >&2
    exit 1
  fi
  echo "ok: at least 90 % of the expected $EXPECT_PHOTOS_PER_SECOND photos/s"
fi
