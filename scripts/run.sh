#!/usr/bin/env bash
# Builds everything and plays one recorded Hearthstone game through the module: the simulated
# add-on announces itself and replays the game, the simulated host loads the module, captures the
# game in its scene, goes live and prints every stream packet the module pushes, then a summary.
# Exits with the host's status: 0 when game packets arrived.
#
#   bash scripts/run.sh              (as root on Debian 12; installs what is missing first)
#   SKIP_SETUP=1 bash scripts/run.sh (the packages are known to be there)
#   RUN_SECONDS=60 bash scripts/run.sh (a longer cap for a slow machine)
#   bash scripts/run.sh fit43        (one of the host's layouts: centre (the default), right-half,
#                                     full, plain, crop, fit43, centred, flip, quarterturn, group,
#                                     nested, cropfilter, padfilter, scalefilter,
#                                     scalefiltercanvas, scalefilterundistort)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=build
run_dir="$build_dir/run"
run_seconds="${RUN_SECONDS:-40}"
layout="${1:-centre}"
# The fit-to-screen and padding layouts capture a 4:3 window; the add-on must report that window too.
addon_window=()
if [ "$layout" = "fit43" ] || [ "$layout" = "padfilter" ] || [ "$layout" = "scalefiltercanvas" ] ||
  [ "$layout" = "scalefilterundistort" ]; then
  addon_window=(--window 1440x1080)
fi

if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)"

mkdir -p "$run_dir"
source scripts/addon-sim.sh
# A block of this run's own, so that a test suite or another run on the machine never meets it.
announcement_name="Zorva_hsoa-zorva.run-$$"
start_addon_sim "$build_dir" "$run_dir/addon-sim.log" --announcement-name "$announcement_name" \
  --sample samples/hearthstone-game.jsonl "${addon_window[@]}"

echo "run: decoded stream packets follow (module log on stderr)"
set +e
# libobs needs an X display: the current one, or a private Xvfb for as long as the host runs.
bash scripts/with-display.sh "$build_dir/tools/ghm-sim-host" --announcement-name "$announcement_name" --duration "$run_seconds" --exit-when-ended \
  --layout "$layout" --packets "$run_dir/packets.bin"
host_status=$?
set -e

stop_addon_sim
echo "run: the add-on simulator's side:"
sed 's/^/  /' "$run_dir/addon-sim.log"
echo "run: packets recorded in $run_dir/packets.bin (read them with $build_dir/tools/ghm-decode-packets)"
echo "run: host exit status $host_status"
exit "$host_status"
