#!/usr/bin/env bash
# Sets up, builds, and watermarks the sample page samples/page.png into out/: once with the
# `qel watermark` command and once through a Lua script (examples/watermark_text.lua).
# Run it as yourself (packages are installed through sudo when needed) or as root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# The same build folder as scripts/test.sh, with its settings left as they are; only qel and the
# plug-in are built here.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f "$root/build/CMakeCache.txt" ] && generator=()
cmake -S "$root" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target qel qel_Watermark -j "$(nproc)"
qel="$root/build/bin/qel"
mkdir -p "$root/out"

"$qel" watermark --text "SAMPLE" --bold --size 40 --angle 30 --color white --opacity 55% \
  --image "$root/samples/logo.png" --image-opacity 80% \
  "$root/samples/page.png" -o "$root/out/page-watermarked.png" --force
"$qel" run "$root/examples/watermark_text.lua" "$root/samples/page.png" "$root/out/page-script.png"
echo "sample: wrote $root/out/page-watermarked.png and $root/out/page-script.png"
