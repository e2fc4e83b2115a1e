#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# and any further packages named as arguments.
# Only missing packages are installed, so a second call costs nothing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins
  libtiff-dev libpng-dev libgtest-dev libgmock-dev googletest
  libgl-dev fonts-liberation2 xvfb xauth x11-utils
  libx11-dev libxfixes-dev xdotool python3-xlib python3-pyatspi at-spi2-core dbus-daemon
  desktop-file-utils appstream dpkg-dev file devscripts
  parallel
  weston qt6-wayland
  fonts-dejavu-core git
  checkit-tiff libimage-exiftool-perl
  iipimage-server libfcgi-bin libvips-tools
  libdeflate-dev libjpeg-dev libzstd-dev libssl-dev
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages (${missing[*]}): run this as root, or install sudo." >&2; exit 1; }
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
