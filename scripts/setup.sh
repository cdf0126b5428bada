#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running qel need; does nothing for those
# already installed. Not root: prints the apt-get line to run and stops.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  liblua5.1-0-dev liblog4cplus-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libexiv2-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-dejavu-core fonts-freefont-ttf fonts-wqy-microhei fonts-lohit-deva fonts-noto-color-emoji
  python3
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
