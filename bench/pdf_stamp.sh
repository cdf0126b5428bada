#!/usr/bin/env bash
# PDF stamping against its peers, in one run: a 300-page text PDF and a 50-page scan PDF (a page
# image each), stamped with a text mark by `qel watermark`, by `qpdf --overlay` of a ready stamp PDF
# (made here by qel from a blank page, its time not counted) and, when python3-fitz is installed, by
# PyMuPDF inserting the same text. Each is run RUNS times; the table gives the median wall time (to
# the millisecond), CPU time (user + system, GNU time's hundredths) and peak resident memory, and the
# output's growth over the input.
# Exits 1 when qel takes more than 1.5 times qpdf's overlay wall time on the text PDF.
#
#   bench/pdf_stamp.sh [BUILD_FOLDER [RUNS]]   (defaults: build, 5)
#
# Needs qpdf, GNU time (Debian package `time`) and python3 to write the fixtures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
qel=$build/bin/qel
gnu_time=/usr/bin/time
[[ -x $qel ]] || { echo "no $qel: build first (scripts/build.sh)" >&2; exit 2; }
[[ -x $gnu_time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "needs qpdf: apt-get install qpdf" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# write_pdf PATH PAGES KIND: KIND "blank" gives empty pages, "text" pages of 45 lines of Helvetica; "scan" a 1275x1650 grey
# page image (150 dpi Letter) each, Flate-compressed, different on every page.
write_pdf() {
  python3 - "$@" <<'PY'
import sys, zlib
path, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
objects = []
def add(body):
    objects.append(body); return len(objects)
font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
pages_id = add(b"")
kids = []
for page in range(count):
    if kind == "blank":
        content = zlib.compress(b"")
        resources = b"<< >>"
    elif kind == "text":
        lines = b"".join(b"(Line %d of page %d: the quarterly figures, as agreed with the board.) Tj T*\n"
                         % (line, page + 1) for line in range(45))
        content = zlib.compress(b"BT /F1 11 Tf 14 TL 56 740 Td\n" + lines + b"ET\n")
        resources = b"<< /Font << /F1 %d 0 R >> >>" % font
    else:
        width, height = 1275, 1650
        row = bytes(((x * 3 + page * 11) // 7) & 0xFF for x in range(width))
        pixels = zlib.compress(b"".join(row[y % 251:] + row[:y % 251] for y in range(height)), 6)
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(pixels))
                    + pixels + b"\nendstream")
        content = zlib.compress(b"q 612 0 0 792 0 0 cm /Scan Do Q\n")
        resources = b"<< /XObject << /Scan %d 0 R >> >>" % image
    stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
    kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R >>"
                    % (pages_id, resources, stream)))
objects[pages_id - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % count)
catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
out = bytearray(b"%PDF-1.7\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
open(path, "wb").write(out)
PY
}

text=CONFIDENTIAL
write_pdf "$work/text.pdf" 300 text
write_pdf "$work/scan.pdf" 50 scan
write_pdf "$work/blank.pdf" 1 blank
# The ready stamp that qpdf overlays: the same mark on a blank Letter page, made once.
"$qel" watermark --text "$text" --size 72 --angle 45 --color "#c00000" --opacity 30% "$work/blank.pdf" -o "$work/stamp.pdf" -q

# PyMuPDF is Debian's python3-fitz, for the system's Python (which may not be the first python3).
have_fitz=0
fitz_python=python3
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c "import fitz" 2>/dev/null; then have_fitz=1; fitz_python=$candidate; break; fi
done
cat > "$work/fitz_stamp.py" <<'PY'
import sys, fitz
document = fitz.open(sys.argv[1])
for page in document:
    r = page.rect
    page.insert_text(fitz.Point(r.width * 0.2, r.height * 0.6), sys.argv[3], fontsize=72, rotate=0,
                     color=(0.75, 0, 0), fill_opacity=0.3, morph=(fitz.Point(r.width / 2, r.height / 2), fitz.Matrix(45)))
document.save(sys.argv[2], garbage=0, deflate=True)
PY

# measure NAME INPUT COMMAND...: runs the command $runs times; prints one row.
measure() {
  local name=$1 input=$2
  shift 2
  local walls=() cpus=() peaks=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out.pdf"
    local began ended
    began=$(date +%s%N)
    "$gnu_time" -f '%U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
      echo "$name failed: $(cat "$work/err.txt")" >&2; return 1; }
    ended=$(date +%s%N)
    read -r user system peak <"$work/time.txt"
    walls+=("$(echo "($ended - $began) / 1000000000" | bc -l)")
    cpus+=("$(echo "$user + $system" | bc)")
    peaks+=("$peak")
  done
  local wall cpu peak growth
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  growth=$(( $(stat -c %s "$work/out.pdf") - $(stat -c %s "$input") ))
  printf '%-24s %8.3f %8.3f %9.1f %12d\n' "$name" "$wall" "$cpu" "$(echo "$peak / 1024" | bc -l)" "$growth"
  echo "$wall" >"$work/$name.wall"
}

printf '%-24s %8s %8s %9s %12s\n' case "wall s" "cpu s" "peak MB" "growth B"
for kind in text scan; do
  input=$work/$kind.pdf
  measure "qel-$kind" "$input" "$qel" watermark --text "$text" --size 72 --angle 45 --color "#c00000" --opacity 30% \
    "$input" -o "$work/out.pdf" -q
  measure "qpdf-overlay-$kind" "$input" qpdf "$input" --overlay "$work/stamp.pdf" --repeat=1 -- "$work/out.pdf"
  if ((have_fitz)); then
    measure "pymupdf-$kind" "$input" "$fitz_python" "$work/fitz_stamp.py" "$input" "$work/out.pdf" "$text"
  fi
done
((have_fitz)) || echo "(python3-fitz is not installed: PyMuPDF not measured)"

ratio=$(echo "$(cat "$work/qel-text.wall") / $(cat "$work/qpdf-overlay-text.wall")" | bc -l)
printf 'qel / qpdf --overlay on 300 text pages: %.2f\n' "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "over 1.5 times qpdf's overlay time" >&2; exit 1; }
