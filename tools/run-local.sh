#!/usr/bin/env bash
# Builds the program and runs it against the notes-service stand-in on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
data="${XDG_DATA_HOME:-$HOME/.local/share}/tessik-notes-standin"
node service/main.js --port 8787 --data "$data" --dev-login &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
./build/tessik-notes "$@"
