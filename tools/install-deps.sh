#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root), then the npm packages
# from the committed lock file. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libsoup-3.0-dev
  libayatana-appindicator3-dev libdbus-1-dev libx11-dev libxi-dev
  libbrotli-dev brotli libidn2-dev libpng-dev libgtest-dev googletest
  xvfb xauth xdotool dbus dbus-daemon dbus-x11 at-spi2-core libayatana-appindicator3-1 imagemagick
  python3 python3-gi python3-dbus python3-pytest gir1.2-glib-2.0
  unzip python3-yaml libxml2-utils
  nodejs npm chromium openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm may come from outside Debian on this machine; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.package-lock.json.src 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.package-lock.json.src
fi
