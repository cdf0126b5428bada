#!/usr/bin/env bash
# Renders the README's pictures with the commands the README shows: render_images.sh [QEL [FOLDER]]
# (defaults: build/bin/qel, docs/images). Run from anywhere; writes FOLDER/command-*.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qel=${1:-$root/build/bin/qel}
cd "$root"
out=${2:-docs/images}
mkdir -p "$out"

"$qel" watermark --text "CONFIDENTIAL" --bold --size 36 --angle 30 --color white --opacity 60% \
  samples/page.png -o $out/command-text.png --force
"$qel" watermark --image samples/logo.png --opacity 80% samples/page.png -o $out/command-logo.png --force
"$qel" watermark --text "© Example 2026" --italic --size 20 --color "#202020" --opacity 0.7 \
  --image samples/logo.png --image-opacity 50% samples/page.png -o $out/command-both.png --force
"$qel" watermark --text "縦書き Vertical" --font "@WenQuanYi Micro Hei" --vertical --size 28 --color gold --opacity 80% \
  samples/page.png -o $out/command-vertical.png --force
"$qel" watermark --text "© Ada Lovelace 2026" --gravity southeast --margin 2% --size 4% --color white \
  --opacity 85% samples/page.png -o $out/command-corner.png --force
"$qel" watermark --text CONFIDENTIAL --bold --fit 80% --angle 30 --color "#c00000" --opacity 45% \
  samples/page.png -o $out/command-fit.png --force
"$qel" watermark --image samples/logo.png --image-scale 25% --gravity northwest --margin 3% --opacity 90% \
  samples/page.png -o $out/command-image-scale.png --force
"$qel" watermark --image samples/logo.png --image-scale 30% --angle 20 --gravity southeast --margin 3% --opacity 90% \
  samples/page.png -o $out/command-image-angle.png --force
"$qel" watermark --text "COPY · NOT VALID" --bold --size 2.5% --tile --tile-gap 5%,8% --tile-stagger --angle 30 \
  --color white --opacity 45% samples/page.png -o $out/command-tile.png --force
"$qel" watermark --text DRAFT --bold --size 3% --tile --tile-gap 8%,10% --angle 30 --color "#c00000" --opacity 20% \
  --marks examples/marks.toml samples/page.png -o $out/command-marks.png --force
"$qel" watermark --text "{stem}.{ext} · {width}×{height}\n© {exif:Artist|Example}" --size 18 --color "#202020" \
  --opacity 70% samples/page.png -o $out/command-template.png --force
"$qel" watermark --text "© Ada Lovelace 2026" --bold --size 5% --color white --opacity 90% --stroke 2,"#202020" \
  --shadow 3,3,5 --gravity southeast --margin 3% samples/page.png -o $out/command-legible.png --force
"$qel" watermark --text "PROOF · not for print\nStudio Example\n2026" --size 4% --color "#ffd700" --opacity 85% \
  --stroke 1.5,black --align center --line-spacing 1.25 --angle 20 samples/page.png -o $out/command-lines.png --force
"$qel" run examples/watermark_text.lua samples/page.png $out/command-script.png "SCRIPTED"
echo "rendered: $(ls $out/command-*.png | tr '\n' ' ')"
