#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6-dev qt6-svg-dev
  qt6-webengine-dev
  qt6-translations-l10n qt6-l10n-tools
  libzip-dev zipcmp zipmerge ziptool libdeflate-dev
  libpugixml-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest
  dbus dbus-x11 dbus-user-session
  xvfb xauth x11-utils at-spi2-core python3-pyatspi
  orca openbox xdotool imagemagick locales
  unzip zip libarchive-tools p7zip-full
  fusefat dosfstools e2fsprogs mount util-linux
  fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Orca check listens in Swedish, as the program's users do.
if ! locale -a 2>/dev/null | grep -qi '^sv_SE\.utf8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *sv_SE.UTF-8 UTF-8/sv_SE.UTF-8 UTF-8/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
