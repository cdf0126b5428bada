#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running qel need; does nothing for those
# already installed. As root it calls apt-get; as another user it goes through sudo when there is one,
# and otherwise prints the apt-get line to run as root and fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=lib/packages.sh
. "$root/scripts/lib/packages.sh"

packages=(
  build-essential cmake ninja-build pkg-config
  liblua5.1-0-dev liblog4cplus-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev liblcms2-dev
  libavif-dev libheif-dev libjxl-dev libexif-dev libavif-bin libheif-examples libjxl-tools
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libqpdf-dev libpoppler-cpp-dev qpdf poppler-utils
  fonts-dejavu-core fonts-freefont-ttf fonts-wqy-microhei fonts-lohit-deva fonts-noto-color-emoji
  python3 python3-pil libimage-exiftool-perl libjpeg-turbo-progs
  help2man
  lua5.1 luajit2 libssl-dev pybind11-dev python3-dev python3-numpy
  nginx-light libnginx-mod-http-lua wrk curl python3-yaml
)

packages_install "${packages[@]}"
