#!/usr/bin/env bash
# A recording of the sample game by stock OBS Studio with its x264 encoder, and the plug-in's
# packet track beside it, for players that play recordings with their overlay:
#
#   BUILD_DIR/recording/sample-game.mkv             (H.264 + AAC, 640x360, 30 fps, Matroska)
#   BUILD_DIR/recording/sample-game.packets.jsonl   (docs/protocol.md, section 3)
#
# It is the OBS Studio suite's recording check (CTest entry tst_obsrecording, fixture
# ghm_recording), which keeps both files there once every cue's time has matched the decoded
# frames; a test of another suite can require the fixture instead of running this script.
#
#   bash scripts/record-sample.sh [BUILD_DIR]    (default build; as root it installs what is missing)
#   SKIP_SETUP=1 bash scripts/record-sample.sh   (the packages are known to be there)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_dir="${1:-build}"

if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tst_obsrecording
bash scripts/with-display.sh ctest --test-dir "$build_dir" -R '^tst_obsrecording$' --output-on-failure
echo "record-sample: $build_dir/recording/sample-game.mkv"
echo "record-sample: $build_dir/recording/sample-game.packets.jsonl"
