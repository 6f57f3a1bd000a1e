#!/usr/bin/env bash
# The viewers' side, as CI runs it: the decoder package's tests (the shared test vectors, the pixel
# boxes, the zones a player keeps), then the browser check of every layout preset
# (scripts/preview.sh). Installs its packages itself: Chromium and Node.js through setup.sh, the
# npm packages from the lock file.
# Usage: bash scripts/test-viewer.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
start=$SECONDS
bash scripts/setup.sh
(cd viewer && npm ci --no-audit --no-fund && npm test)
echo "test-viewer: decoder tests took $((SECONDS - start)) s"
SKIP_SETUP=1 BUILD_DIR="$build_dir" bash scripts/preview.sh
echo "test-viewer: all took $((SECONDS - start)) s"
