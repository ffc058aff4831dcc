#!/usr/bin/env bash
# Builds the client, the asset table, the program (build/tessik-notes) and the unit tests.
# TESSIK_PROFILE=release builds against the maker's hosts; the default is the local stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
# TESSIK_BUILD_DIR=/some/dir builds there instead, with the built client inside it.
dir="${TESSIK_BUILD_DIR:-build}"
dist_opt=()
[[ "$dir" == build ]] || dist_opt=(-DTESSIK_CLIENT_DIST="$(realpath -m "$dir")/client-dist")
cmake -S . -B "$dir" -G Ninja -DTESSIK_PROFILE="${TESSIK_PROFILE:-local}" "${dist_opt[@]}" >/dev/null
cmake --build "$dir"
