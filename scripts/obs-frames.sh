#!/usr/bin/env bash
# What the plug-in costs OBS Studio's frames: OBS records (and streams) its 1080p30 canvas with
# x264 on two cores (taskset -c 0,1) with no plug-in, with the plug-in idle (linked, gate open),
# and with the plug-in under a board flood from the add-on, each case in turn for the same window,
# and reads OBS's own counters (frames missed due to rendering lag, frames skipped due to encoding
# lag, average time to render a frame). Writes its section of docs/performance.md (between the
# obs-frames markers) with the machine's load before and after.
#
#   bash scripts/obs-frames.sh                  (60 s a case, 2 rounds, 1,000 msgs/s)
#   FRAMES_SECONDS=20 FRAMES_ROUNDS=1 bash scripts/obs-frames.sh   (a quick look)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir="${BUILD_DIR:-build}"
out_dir="$build_dir/obs-frames"
if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi
if [ "${SKIP_BUILD:-0}" != "1" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-8}" --target ghm-obs-frames
fi
mkdir -p "$out_dir"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
peak="$(cut -d' ' -f1 /proc/loadavg)"
# The 1-minute load average every 10 s while the cases run.
( while sleep 10; do cut -d' ' -f1 /proc/loadavg; done ) >"$out_dir/load.txt" &
sampler=$!
taskset -c 0,1 bash scripts/with-display.sh "$build_dir/tests/obsstudio/ghm-obs-frames" \
  --seconds "${FRAMES_SECONDS:-60}" --rounds "${FRAMES_ROUNDS:-2}" --rate "${FRAMES_RATE:-1000}" --out "$out_dir/frames.json"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
kill "$sampler" 2>/dev/null || true
peak="$(sort -g "$out_dir/load.txt" <(echo "$peak") | tail -1)"
python3 scripts/obs-frames-report.py "$out_dir/frames.json" docs/performance.md \
  "$(nproc) cores, load average (1, 5, 15 min) $load_before before and $load_after after" \
  "bash scripts/obs-frames.sh" "$peak" "$(nproc)"
