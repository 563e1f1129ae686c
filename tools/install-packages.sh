#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests use (run as root), and any further packages
# named on the command line (the Windows build's and the timidity comparison's).
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils patch
  dpf-source libgl-dev libx11-dev libxext-dev libxrandr-dev libxcursor-dev libdbus-1-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri xdotool x11-utils zlib1g-dev
  dbus-daemon dbus-x11 xdg-desktop-portal xdg-desktop-portal-gtk python3-dbus python3-gi
  python3 python3-mido sox
  clang clang-format libclang-rt-14-dev
  locales
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# One locale whose decimal separator is a comma, for the locale-independence tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
