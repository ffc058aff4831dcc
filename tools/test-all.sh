#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh

status=0
echo "== C++ unit tests"
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

echo "== type check of the client, the stand-in and the test helpers"
npx tsc -p tsconfig.json || status=1

echo "== client and stand-in tests"
npx vitest run || status=1

echo "== shell end-to-end tests"
if [[ -d tests/e2e ]] && ls tests/e2e/test_*.py >/dev/null 2>&1; then
  TESSIK_BIN="$PWD/build/tessik-notes" /usr/bin/python3 -m pytest -q tests/e2e || status=1
fi
exit $status
