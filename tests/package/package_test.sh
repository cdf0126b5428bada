#!/usr/bin/env bash
# Builds the Debian packages with cpack and checks what a user gets from them: a small package of
# stripped programs that runs from where it is unpacked, man pages that name every option of
# --help, a bash completion that completes an option, the copyright file, and the -dev files.
#   package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "package_test: $*" >&2; exit 1; }

(cd "$build" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/packages/qel-watermark_*.deb)
dev=$(ls "$work"/packages/qel-watermark-dev_*.deb)
size=$(stat -c %s "$deb")
[ "$size" -le $((8 * 1024 * 1024)) ] || fail "the package is $size bytes, over 8 MB"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dev" "$root"
for binary in usr/bin/qel usr/lib/qel/qel_Watermark.so usr/lib/qel/libBitmapBuffer.so usr/lib/qel/libqelplatform.so usr/lib/qel/libqelpdf.so; do
  [ -f "$root/$binary" ] || fail "$binary is not in the package"
  file "$root/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in liblua5.1-0 liblog4cplus libpng16-16 libjpeg62-turbo libtiff libwebp7 libharfbuzz0b libqpdf libpoppler-cpp fonts-dejavu-core; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
doc="$root/usr/share/doc/qel-watermark"
[ -s "$doc/copyright" ] && [ -s "$doc/changelog.gz" ] || fail "no copyright file or changelog"

# The unpacked program finds its plug-in and libraries beside itself and draws a mark.
"$root/usr/bin/qel" watermark -q --text PACKAGED "$QEL_SOURCE_DIR/samples/page.png" -o "$work/page.png" ||
  fail "the unpacked qel did not watermark the sample"
[ -s "$work/page.png" ] || fail "the unpacked qel wrote nothing"
# PDF inputs go through the PDF module beside the libraries, which the program itself does not link.
readelf -d "$root/usr/bin/qel" | grep -qE 'lib(qpdf|poppler)' && fail "qel links qpdf or Poppler itself"
python3 "$QEL_SOURCE_DIR/tests/engine/pdf/make_test_pdf.py" "$work/document.pdf"
"$root/usr/bin/qel" watermark -q --text PACKAGED "$work/document.pdf" -o "$work/document-marked.pdf" ||
  fail "the unpacked qel did not stamp a PDF through libqelpdf.so"

# Every option of each command's --help is in its man page.
for page in qel:"" qel-watermark:watermark qel-run:run qel-fonts:fonts; do
  name=${page%%:*}
  command=${page#*:}
  man_text=$(zcat "$root/usr/share/man/man1/$name.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\f\[[A-Z]*\]//g; s/\\,//g; s/\\\///g')
  # shellcheck disable=SC2086
  for option in $("$root/usr/bin/qel" $command --help | grep -E '^\s+-' | grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]//'); do
    grep -qe "$option" <<<"$man_text" || fail "$name(1) does not name $option"
  done
done

# The bash completion completes an option of the watermark command.
completion="$root/usr/share/bash-completion/completions/qel"
reply=$(bash -c 'source "$1"; COMP_WORDS=(qel watermark --grav); COMP_CWORD=2; _qel; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$reply" = "--gravity" ] || fail "bash completion of --grav gave '$reply'"
[ -s "$root/usr/share/zsh/vendor-completions/_qel" ] && [ -s "$root/usr/share/fish/vendor_completions.d/qel.fish" ] ||
  fail "no zsh or fish completion"

# The -dev package: a plug-in's build finds the bitmap library through pkg-config.
export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
include=$(pkg-config --cflags-only-I qel-bitmap | awk '{print $1}')
[ -f "${include#-I}/host/bitmap/BitmapBuffer.h" ] || fail "pkg-config's include folder lacks BitmapBuffer.h: $include"
[ -f "$root/usr/lib/cmake/qel-bitmap/qel-bitmap-config.cmake" ] || fail "no CMake package"
echo "package_test: ok ($size bytes)"
