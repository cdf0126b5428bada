#!/usr/bin/env bash
# The image service under load on loopback against the command's own batch: wrk at each
# concurrency for SECONDS on signed GETs of JPEG photos, with requests/s, p50/p99 latency, errors,
# and the workers' resident memory before and after; then `qel watermark -j WORKERS` on the same
# photos, same mark and same cores (photos/s). The mark is the batch benchmark's: a white bold
# "CONFIDENTIAL" at 35 % turned 45 degrees and a 600 x 300 logo at 50 %, as one mark's items.
#
#   bench/service_throughput.sh [BUILD [WIDTHxHEIGHT [WORKERS [SECONDS [CONNECTIONS...]]]]]
#   (defaults: build, 1200x800, 5, 15, 1 8 32 128)
#
# Needs nginx-light, libnginx-mod-http-lua and wrk (scripts/setup.sh). Loopback only; nginx is
# stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size=${2:-1200x800}
workers=${3:-5}
seconds=${4:-15}
shift $(( $# < 4 ? $# : 4 ))
connections=("$@")
(( ${#connections[@]} )) || connections=(1 8 32 128)
qel=$build/bin/qel
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)" >&2; exit 2; }
width=${size%x*}
height=${size#*x}
em=$(( height / 25 ))
python=${PYTHON:-/usr/bin/python3}  # the system one, with python3-pil

work=$(mktemp -d)
chmod 755 "$work"
master=
cleanup() {
  if [[ -n $master ]] && kill -0 "$master" 2>/dev/null; then
    kill "$master"
    wait "$master" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root" "$work/in" "$work/out" "$work/serve"

# Eight photos (smooth colours and noise, so that the codec does real work) and a soft logo.
"$python" - "$work/root" "$width" "$height" <<'PY'
import sys
from PIL import Image, ImageChops, ImageDraw
folder, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for page in range(8):
    gradient = Image.linear_gradient("L").resize((width, height)).rotate(page * 40, expand=False)
    noise = Image.effect_noise((width, height), 24 + page)
    colour = Image.merge("RGB", (gradient, ImageChops.add(gradient, noise, 2, 30), noise))
    colour.save(f"{folder}/photo{page}.jpg", quality=90)
logo = Image.new("RGBA", (600, 300), (200, 120, 60, 0))
ImageDraw.Draw(logo).ellipse((20, 20, 580, 280), fill=(200, 120, 60, 255))
logo.save(f"{folder}/logo.png")
PY
chmod -R a+rX "$work/root"
items="text=CONFIDENTIAL;bold;size=$em;angle=45;color=white;opacity=35%;image=logo.png;image-opacity=50%;image-angle=0"

# The service: a key, nginx on a free loopback port, and a signed path for each photo.
"$python" -c 'import secrets; print(secrets.token_hex(32))' > "$work/key"
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$python" - "$work/key" "$items" > "$work/paths" <<'PY'
import base64, hashlib, hmac, sys, urllib.parse
key = bytes.fromhex(open(sys.argv[1]).read().strip())
items = urllib.parse.quote(sys.argv[2], safe="=,")
for page in range(8):
    rest = f"/{items}/photo{page}.jpg"
    signature = base64.urlsafe_b64encode(hmac.new(key, rest.encode(), hashlib.sha256).digest()).rstrip(b"=").decode()
    print(f"/wm/{signature}{rest}")
PY
QEL_SERVE_ROOT=$work/root QEL_SERVE_KEY_FILE=$work/key QEL_SERVE_DIR=$work/serve QEL_SERVE_PORT=$port \
  QEL_SERVE_WORKERS=$workers QEL_LUA_CPATH=$build/bin "$root/scripts/serve.sh" > "$work/serve.log" 2>&1 &
master=$!
for (( i = 0; i < 100; i++ )); do
  curl -s -o /dev/null "http://127.0.0.1:$port/status" && break
  sleep 0.1
done
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$(head -1 "$work/paths")")
[[ $status == 200 ]] || { echo "the service answered $status:" >&2; cat "$work/serve/error.log" >&2; exit 1; }
# Every worker draws once before the figures start.
for (( i = 0; i < workers * 4; i++ )); do curl -s -o /dev/null "http://127.0.0.1:$port$(sed -n "$(( i % 8 + 1 ))p" "$work/paths")"; done

worker_rss() {  # the workers' resident memory in MiB, all together
  local total=0 pid
  for pid in $(pgrep -P "$master" nginx); do
    total=$(( total + $(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status") ))
  done
  echo $(( total / 1024 ))
}

printf 'image service: %s JPEG, %d workers, %d s a run (%d cores on the machine)\n' "$size" "$workers" "$seconds" "$(nproc)"
printf '%12s %12s %10s %10s %8s %14s\n' connections requests/s p50 p99 errors "worker RSS MiB"
for c in "${connections[@]}"; do
  before=$(worker_rss)
  threads=$(( c < 4 ? c : 4 ))
  QEL_BENCH_PATHS=$work/paths wrk -t "$threads" -c "$c" -d "${seconds}s" --timeout 30s --latency \
    -s "$root/bench/service_wrk.lua" "http://127.0.0.1:$port" > "$work/wrk.txt"
  after=$(worker_rss)
  rate=$(awk '/^Requests\/sec/ { print $2 }' "$work/wrk.txt")
  p50=$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt")
  errors=$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(",", ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' "$work/wrk.txt")
  printf '%12d %12s %10s %10s %8s %14s\n' "$c" "$rate" "$p50" "$p99" "$errors" "$before -> $after"
done

# The command on the same photos: enough copies for about as long a run, best of two.
files=$(( workers * 40 ))
for (( i = 0; i < files; i++ )); do ln "$work/root/photo$(( i % 8 )).jpg" "$(printf '%s/in/photo%05d.jpg' "$work" "$i")"; done
best=0
for run in 1 2; do
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "$qel" watermark -q --mark "${items//image=logo.png/image=$work/root/logo.png}" -j "$workers" --out-dir "$work/out" "$work/in"
  end=$(date +%s.%N)
  best=$(awk -v n="$files" -v a="$start" -v b="$end" -v best="$best" 'BEGIN { r = n / (b - a); printf "%.1f", (r > best ? r : best) }')
done
printf 'qel watermark -j %d: %s photos/s (%d photos, best of 2)\n' "$workers" "$best" "$files"
