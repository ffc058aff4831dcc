#!/usr/bin/env bash
# Builds the client, the asset table, the program (build/tessik-notes) and the unit tests.
# TESSIK_PROFILE=release builds against the maker's hosts; the default is the local stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DTESSIK_PROFILE="${TESSIK_PROFILE:-local}" >/dev/null
cmake --build build
