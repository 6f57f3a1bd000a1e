#!/usr/bin/env bash
# The overlay preview, proven on rendered frames: builds, runs the simulated add-on and the
# simulated host for each layout preset with frame capture (PNG frames of the OBS canvas as libobs
# renders it, beside the packets), opens the preview page in headless Chromium, checks that every
# card zone of every frame lies on its card, and writes an HTML report with a screenshot of each.
#
#   bash scripts/preview.sh              (every preset: plain crop fit43 centred flip quarterturn group nested
#                                         cropfilter padfilter scalefilter scalefiltercanvas
#                                         scalefilterundistort)
#   bash scripts/preview.sh fit43        (one preset, or several)
#   SKIP_SETUP=1 bash scripts/preview.sh (the packages are known to be there)
#
# Writes build/preview/<preset>/ (frames, index.json, packets.bin, logs) and build/preview/report/
# (report.html, <preset>.png, results.json). Exits 0 when every check passed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir="${BUILD_DIR:-build}"
out_dir="$build_dir/preview"
presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(plain crop fit43 centred flip quarterturn group nested cropfilter padfilter scalefilter scalefiltercanvas
    scalefilterundistort)
fi

if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target ghm-sim-host ghm-addon-sim GameHandlerModule
(cd viewer && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run --silent build && npm run --silent build:dev)

source scripts/addon-sim.sh

# One preset, in a subshell of its own with its own add-on: the add-on announces on a block of its
# own, the host plays the game through the module and writes a frame after every packet.
capture() {
  local preset="$1" dir="$out_dir/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  local name="Zorva_hsoa-zorva.preview-$$-$preset" window=()
  # The fit-to-screen and padding presets capture a 4:3 window; the add-on reports that window too.
  if [ "$preset" = "fit43" ] || [ "$preset" = "padfilter" ] || [ "$preset" = "scalefiltercanvas" ] ||
    [ "$preset" = "scalefilterundistort" ]; then window=(--window 1440x1080); fi
  start_addon_sim "$build_dir" "$dir/addon-sim.log" --announcement-name "$name" --sample samples/hearthstone-game.jsonl \
    "${window[@]}"
  local status=0
  bash scripts/with-display.sh "$build_dir/tools/ghm-sim-host" --announcement-name "$name" --layout "$preset" \
    --duration "${PREVIEW_SECONDS:-60}" --exit-when-ended --quiet --packets "$dir/packets.bin" --frames "$dir" \
    >"$dir/host.log" 2>&1 || status=$?
  stop_addon_sim
  echo "preview: $preset: host exit status $status, $(ls "$dir" | grep -c '^frame-') frames"
  return "$status"
}

# A few presets at a time: each host renders the canvas on the CPU.
jobs_max="$(nproc)"
[ "$jobs_max" -gt 4 ] && jobs_max=4
failed=0
pids=()
for preset in "${presets[@]}"; do
  capture "$preset" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs_max" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "preview: a run did not produce its game packets (see $out_dir/<preset>/host.log)" >&2
fi

runs=()
for preset in "${presets[@]}"; do runs+=("$preset=$PWD/$out_dir/$preset"); done
set +e
(cd viewer && node build/check/checkZones.js --root .. --out "../$out_dir/report" "${runs[@]}")
check=$?
set -e
echo "preview: report in $out_dir/report/report.html"
[ "$failed" -eq 0 ] && [ "$check" -eq 0 ]
