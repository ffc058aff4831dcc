#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root), then the npm packages
# from the committed lock file. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Vite and its bundler need Node 20.19 or later on the 20 line, 22.12 or later after it. Checked
# first: no Debian 12 package is new enough, so apt cannot be the way to it.
node_version="$(node --version 2>/dev/null || true)"
if ! command -v npm >/dev/null || ! [[ "$node_version" =~ ^v([0-9]+)\.([0-9]+) ]] ||
  ! (( (BASH_REMATCH[1] == 20 && BASH_REMATCH[2] >= 19) ||
        (BASH_REMATCH[1] == 22 && BASH_REMATCH[2] >= 12) || BASH_REMATCH[1] > 22 )); then
  echo "The build tools need Node.js 20.19 or later (22.12 or later on the 22 line) with npm," \
    "and this machine has ${node_version:-no Node.js}; Debian 12's own nodejs is 18." \
    "Install Node.js 22 LTS from https://nodejs.org/ (or NodeSource's Debian packages)," \
    "then run this again." >&2
  exit 1
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libsoup-3.0-dev
  libx11-dev libbrotli-dev brotli libicu-dev libpng-dev libgtest-dev googletest
  xvfb xauth xdotool dbus dbus-daemon dbus-x11 at-spi2-core libayatana-appindicator3-1
  python3 python3-gi python3-dbus python3-pytest python3-pyatspi gir1.2-glib-2.0
  unzip python3-yaml libxml2-utils cmark-gfm pandoc python3-markdown
  chromium openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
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
