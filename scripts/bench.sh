#!/usr/bin/env bash
# Builds the benchmarks (Release, into build-bench), runs every one of them under a display and
# writes docs/performance.md with each figure beside its floor, and docs/flood-lag.png, the
# event-loop lag during the flood before and after the read path worked in bounded turns. The
# benchmarks that carry the message path's goals (messages, end to end, flood) then run again
# pinned to two cores (taskset -c 0,1), as beside a streamer's encoder; GHM_BENCH_TWO_CORES=0 skips
# that. About twelve minutes; set GHM_BENCH_SHORT=1 for a smoke run of a few minutes (figures less
# steady).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-bench"
results="${build}/bench-results"

WITH_EXTRAS=1 bash "${root}/scripts/setup.sh"
cmake -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DGHM_BUILD_BENCH=ON -DGHM_BUILD_TESTS=OFF >/dev/null
cmake --build "${build}" -j"$(nproc)" --target bench_framereader bench_messages bench_scenepass \
  bench_endtoend bench_flood bench_idle bench_memory bench_shutdown

rm -rf "${results}"
mkdir -p "${results}"

if [ "${GHM_BENCH_SHORT:-0}" = "1" ]; then
  repetitions=1
  min_time=0.1
else
  repetitions=5
  min_time=0.5
fi

# run NAME ARGS...: one benchmark into ${results}, under ${pin[@]} (nothing, or taskset).
pin=()
run() {
  local name="$1"
  shift
  echo "bench: ${name}${pin[*]:+ (${pin[*]})}"
  bash "${root}/scripts/with-display.sh" "${pin[@]}" "${build}/bench/${name}" \
    --benchmark_out="${results}/${name}.json" --benchmark_out_format=json "$@" >"${results}/${name}.log" 2>&1 || {
    echo "bench: ${name} failed, see ${results}/${name}.log" >&2
    exit 1
  }
}

# Throughput figures: repeated, with the measured code and its floor interleaved at random, so
# that both see the same machine; the report takes medians.
interleaved=(--benchmark_repetitions="${repetitions}" --benchmark_min_time="${min_time}"
  --benchmark_enable_random_interleaving=true)
run bench_framereader "${interleaved[@]}"
run bench_messages "${interleaved[@]}"
run bench_scenepass --benchmark_min_time="${min_time}"
run bench_endtoend
export GHM_BENCH_TIMELINE="${results}/flood-timeline.json"
run bench_flood
unset GHM_BENCH_TIMELINE
run bench_idle
run bench_memory
run bench_shutdown

all_results="${results}"
pinned="${build}/bench-results-2cores"
rm -rf "${pinned}"
if [ "${GHM_BENCH_TWO_CORES:-1}" = "1" ]; then
  results="${pinned}"
  mkdir -p "${results}"
  pin=(taskset -c 0,1)
  run bench_messages "${interleaved[@]}"
  run bench_endtoend
  export GHM_BENCH_TIMELINE="${results}/flood-timeline.json"
  run bench_flood
  unset GHM_BENCH_TIMELINE
  pin=()
  results="${all_results}"
fi

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
machine="$(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr)"
command="GHM_BENCH_SHORT=${GHM_BENCH_SHORT:-0} bash scripts/bench.sh"
mkdir -p "${root}/docs"
# Debian's Python, which has Debian's matplotlib, even where another python3 comes first on PATH.
python=/usr/bin/python3
[ -x "${python}" ] || python=python3
"${python}" "${root}/bench/report.py" "${results}" "${root}/docs/performance.md" "${command}" "${machine}" "${pinned}"
"${python}" "${root}/bench/plot_flood.py" "${results}/flood-timeline.json" "${root}/bench/before/flood-timeline.json" \
  "${root}/docs/flood-lag.png" "${pinned}/flood-timeline.json"
echo "bench: wrote docs/performance.md and docs/flood-lag.png"
