#!/usr/bin/env bash
# The viewers' side, as CI runs it: the package's tests (the shared test vectors, the pixel boxes,
# the zones a player keeps, the live client, a recording's timeline), the package as a player
# team installs it (packed, installed, type-checked, bundled, run in Chromium: the overlay's rows
# for binding, controls, fullscreen, keyboard, touch and bad data, the live client's reconnects,
# the React and Vue examples, axe-core), then the browser
# check of every layout preset (scripts/preview.sh), then the example player over OBS Studio's
# recording of the sample game (viewer/check/checkRecording.ts), the example player over a live
# HLS stream carrying the packets as SEI (viewer/check/checkHls.ts), and the packet WebSocket's origins
# in Chromium (scripts/check-origins.sh). Installs its packages itself:
# Chromium and Node.js through setup.sh, the npm packages from the lock file.
# Usage: bash scripts/test-viewer.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
start=$SECONDS
bash scripts/setup.sh
(cd viewer && npm ci --no-audit --no-fund && npm test && npm run --silent check:package)
echo "test-viewer: package tests took $((SECONDS - start)) s"
SKIP_SETUP=1 BUILD_DIR="$build_dir" bash scripts/preview.sh
echo "test-viewer: preview check done at $((SECONDS - start)) s"
# The example player over OBS Studio's own recording of the sample game (x264 in Matroska) with
# the plug-in's packet track: the OBS suite leaves them in the build folder (scripts/test.sh has
# run it in CI); made here when missing.
recording="$build_dir/recording/sample-game.mkv"
if [ ! -f "$recording" ] || [ ! -f "${recording%.mkv}.packets.jsonl" ]; then
  SKIP_SETUP=1 bash scripts/record-sample.sh "$build_dir"
fi
(cd viewer && node build/check/checkRecording.js --root .. --out "../$build_dir/preview/recording" "obs-x264=../$recording")
# The example player over a live HLS stream whose video carries the packets as SEI, with hls.js:
# every presented frame judged by its pixels (viewer/check/checkHls.ts); the short form, one
# scenario (x264 with 3 B-frames, 6 s behind the live edge, a seek, a stall, a reconnect).
(cd viewer && node build/check/checkHls.js --short --out "../$build_dir/preview/hls")
echo "test-viewer: HLS check done at $((SECONDS - start)) s"
# Real pages from local and web origins against the packet WebSocket, the package's pages included.
SKIP_SETUP=1 bash scripts/check-origins.sh "$build_dir"
echo "test-viewer: all took $((SECONDS - start)) s"
