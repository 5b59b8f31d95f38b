#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, run and test.
# Only missing packages are installed; nothing happens when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev lld ccache python3 pkg-config
  qt6-base-dev qt6-image-formats-plugins libpng-dev libtiff-dev
  liblua5.1-0-dev zlib1g-dev
  libhidapi-dev libusb-1.0-0-dev libudev-dev
  libx11-dev libxtst-dev libxi-dev libxcb1-dev libxcb-ewmh-dev libxcb-xtest0-dev
  libxkbcommon-x11-dev x11-xkb-utils
  libgtest-dev libgmock-dev libbenchmark-dev gdb procps
  xvfb xauth dbus x11-xserver-utils
  fonts-dejavu-core fonts-noto-cjk
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev ffmpeg libpulse-dev
  libv4l-dev
  pulseaudio pulseaudio-utils mpv mpv-mpris
  dovecot-pop3d openssl
  libsecret-1-dev gnome-keyring
  poppler-utils
  rtkit
  faketime
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
