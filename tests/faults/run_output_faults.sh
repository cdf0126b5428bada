#!/usr/bin/env bash
# Runs `qel watermark` over one page while the fault library fails, in turn, each write, read, sync,
# close and rename of the files in the command's folder (the input, the temporary output and the
# rename into place) with ENOSPC, EIO, EFBIG and a short count. A failure that loses output must end
# in a message and exit status 1; whatever the ending, the existing output is either untouched or
# (on success) exactly the page that the run without faults writes, and nothing is left behind.
# Prints one table row per call and error: "| FORMAT output CALL | ERROR | calls | failed | succeeded |".
# Usage: run_output_faults.sh [all|some [FORMAT]]  (some, the default: every call when there are few,
# else the first, middle and last ones; FORMAT: the output's, default png).
set -euo pipefail
# Run by hand, the programs come from the repository's build/ folder.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${QEL_SOURCE_DIR:=$root}" "${QEL_BIN:=$root/build/bin}" "${QEL_FAULT_SHIM:=$root/build/tests/faults/fault_shim.so}"
export QEL_SOURCE_DIR QEL_BIN QEL_FAULT_SHIM
every=${1:-}
format=${2:-png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$work/files
mkdir "$files" "$work/tmp"
export TMPDIR=$work/tmp TMP=$work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
qel=$QEL_BIN/qel

"$qel" run - >/dev/null <<EOF
assert(LBitmap.new(120, 80, 0x336699):save("$files/in.png"))
assert(LBitmap.new(30, 20, 0x999999):save("$files/out.$format"))
EOF
output=$files/out.$format
cp "$output" "$work/existing"
command=(watermark --text "Faults" --size 20 --sync -f "$files/in.png" -o "$output")

# The run without faults: how many calls of each kind it makes, and the page it writes.
QEL_FAULT_FOLDER=$files QEL_FAULT_REPORT=$work/counts LD_PRELOAD=$QEL_FAULT_SHIM "$qel" "${command[@]}" \
  >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
cp "$output" "$work/reference"
cp "$work/existing" "$output"

# The calls to fail: all of them, or the first three, the middle one and the last three.
calls_to_try() {
  local count=$1
  if [ "$every" = all ] || [ "$count" -le 8 ]; then
    seq 1 "$count"
  else
    { seq 1 3; echo $(((count + 1) / 2)); seq $((count - 2)) "$count"; } | sort -nu
  fi
}

# The system's text for an error; a short count that ends a write is a full disk (a writer may also
# finish the write with another call).
reason_of() {
  case $1 in
    ENOSPC | short) echo "No space left on device" ;;
    EIO) echo "Input/output error" ;;
    EFBIG) echo "File too large" ;;
  esac
}

bad=0
for kind in write read fsync close rename; do
  count=$(awk -v kind="$kind" '$1 == kind { print $2 }' "$work/counts")
  [ "${count:-0}" -gt 0 ] || { echo "| $format output $kind | - | 0 | - | - |"; continue; }
  errors="ENOSPC EIO EFBIG"
  case $kind in write|read) errors="$errors short" ;; esac
  for error in $errors; do
    failed=0 succeeded=0
    for n in $(calls_to_try "$count"); do
      case_name="$kind $n $error"
      set +e
      QEL_FAULT_FOLDER=$files QEL_FAULT_IO=$kind:$n:$error LD_PRELOAD=$QEL_FAULT_SHIM \
        "$qel" "${command[@]}" >/dev/null 2>"$work/stderr"
      status=$?
      set -e
      if [ "$status" -eq 0 ]; then
        succeeded=$((succeeded + 1))
        # A short write that the writer finishes with another write loses nothing: success is right
        # then, as long as the output is whole (checked below).
        case $kind:$error in
          write:short) ;;
          write:* | fsync:* | rename:*) echo "$case_name: reported success although the output was not written" >&2; bad=1 ;;
        esac
        cmp -s "$output" "$work/reference" || { echo "$case_name: success with a wrong output" >&2; bad=1; }
        cp "$work/existing" "$output"
      else
        failed=$((failed + 1))
        if [ "$status" -ne 1 ]; then echo "$case_name: exit status $status" >&2; bad=1; fi
        grep -q "in.png\|out.$format" "$work/stderr" || { echo "$case_name: no message naming the file:" >&2; cat "$work/stderr" >&2; bad=1; }
        cmp -s "$output" "$work/existing" || { echo "$case_name: the existing output was changed" >&2; bad=1; }
        # A reason given must be the one that happened.
        for reason in "No space left on device" "Input/output error" "File too large" "No such file or directory"; do
          [ "$reason" = "$(reason_of "$error")" ] && continue
          if grep -q "$reason" "$work/stderr"; then echo "$case_name: names the wrong reason: $(cat "$work/stderr")" >&2; bad=1; fi
        done
      fi
      left=$(cd "$files" && ls -A | grep -v -x -e in.png -e "out.$format" || true)
      [ -z "$left" ] || { echo "$case_name: left behind: $left" >&2; bad=1; (cd "$files" && rm -f $left); }
      [ -z "$(ls -A "$work/tmp")" ] || { echo "$case_name: left in the temporary folder" >&2; bad=1; rm -rf "$work/tmp"/*; }
    done
    echo "| $format output $kind | $error | $count | $failed | $succeeded |"
  done
done
exit $bad
