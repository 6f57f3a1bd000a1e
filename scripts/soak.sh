#!/usr/bin/env bash
# A streamer's evening, compressed: stock OBS Studio with the plug-in and the simulated add-on
# playing the sample game in a loop, for SECONDS, under constant change from a seeded generator
# (add-on restarts, scenes, transitions and studio mode, the capture moved, hidden and cropped,
# scene collections, streaming and recording, WebSocket viewers including one that never reads
# and one that sends garbage), with the checks of tests/obsstudio/SoakDriver; beside it the same
# churn in OBS without the plug-in, against which OBS's memory and leak count are judged
# (scripts/soak-report.py). Prints the seed; the same SECONDS and SEED replay the same churn.
# Writes build/soak/ (summary, report, memory samples and their plot, OBS's output, the plan's
# progress; the reference's in build/soak/without-plugin/).
#
#   bash scripts/soak.sh 1800          (half an hour, a new seed)
#   bash scripts/soak.sh 180 12345     (CI's three minutes, seed 12345)
#   GHM_SANITIZER_SOAK_SECONDS=60 bash scripts/test-sanitizers.sh address   (a soak under ASan)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${1:?usage: soak.sh SECONDS [SEED]}"
seed="${2:-}"
build_dir="${BUILD_DIR:-build}"
out_dir="${SOAK_OUT:-$build_dir/soak}"

if [ "${SKIP_SETUP:-0}" != "1" ]; then
  WITH_EXTRAS=1 bash scripts/setup.sh
fi
if [ "${SKIP_BUILD:-0}" != "1" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-8}" --target ghm-obs-soak
fi
# The same churn without the plug-in, side by side: the reference for OBS's own memory and leak
# count. One seed for both, so that both make the same choices.
[ -n "$seed" ] || seed="$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
seed=$((seed % 2147483647))
reference_dir="$out_dir/without-plugin"
mkdir -p "$out_dir" "$reference_dir"
bash scripts/with-display.sh "$build_dir/tests/obsstudio/ghm-obs-soak" "$seconds" "$seed" --out "$reference_dir" --without-plugin \
  >"$reference_dir/run.log" 2>&1 &
reference_pid=$!
status=0
bash scripts/with-display.sh "$build_dir/tests/obsstudio/ghm-obs-soak" "$seconds" "$seed" --out "$out_dir" || status=$?
reference_status=0
wait "$reference_pid" || reference_status=$?
if [ "$reference_status" -ne 0 ]; then
  echo "soak: the run without the plug-in failed (exit $reference_status):" >&2
  tail -20 "$reference_dir/run.log" >&2
  status=1
fi
# Debian's Python, which has Debian's matplotlib, even where another python3 comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" scripts/soak-report.py "$out_dir" "$reference_dir" || status=1
exit "$status"
