#!/usr/bin/env bash
# The packet WebSocket's origin check in real Chromium pages: local pages and a listed web site
# get the packets, another web site is refused, and the preview page and the example player still
# follow a live session. Builds the stand-alone server (ghm-packet-serve) and the viewers' package.
# Usage: bash scripts/check-origins.sh [build-dir]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir="${1:-build}"
if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"${JOBS:-8}" --target ghm-packet-serve
(cd viewer && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } \
  && npm run --silent build && npm run --silent build:dev)
node viewer/build/check/checkOrigins.js --server "$build_dir/tests/obsstudio/ghm-packet-serve"
