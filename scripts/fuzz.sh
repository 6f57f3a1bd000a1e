#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, build-fuzz) and runs each for a bounded time,
# starting from the committed seeds in fuzz/corpus/<target>/. Exits non-zero on any crash, leak,
# timeout or invariant violation; crash artefacts and the grown corpus go to a scratch directory.
# Usage: bash scripts/fuzz.sh [seconds-per-target] [target...]
#   GHM_FUZZ_SECONDS  seconds per target (default 60; the first argument wins)
#   GHM_FUZZ_DIR      build directory (default build-fuzz)
#   GHM_FUZZ_SCRATCH  where artefacts and the working corpus go (default: a new temporary dir)
#   GHM_FUZZ_JOBS     parallel fuzzing workers per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds="${1:-${GHM_FUZZ_SECONDS:-60}}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_frames fuzz_json_announcement fuzz_hearthstone)
dir="${GHM_FUZZ_DIR:-build-fuzz}"
scratch="${GHM_FUZZ_SCRATCH:-$(mktemp -d -t ghm-fuzz.XXXXXX)}"
workers="${GHM_FUZZ_JOBS:-1}"

WITH_EXTRAS=1 bash scripts/setup.sh

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGHM_BUILD_FUZZ=ON -DGHM_BUILD_TESTS=OFF -DGHM_BUILD_TOOLS=OFF -DGHM_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target fuzz -j"$(nproc)"
bin="$(cd "$dir" && pwd)/fuzz"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:suppressions=$root/tests/sanitizers/asan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp"

echo "fuzz: $seconds s per target; artefacts and working corpora in $scratch"
status=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  start=$SECONDS
  # The committed seeds are read, never written: new inputs go to the scratch corpus.
  # -max_len 65536 lets fuzz_frames reach the largest frame; the message targets stay below it.
  parallel=()
  [ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")
  set +e
  # Run from the scratch directory: with -jobs, libFuzzer writes fuzz-N.log files where it runs.
  (cd "$scratch/$target" && bash "$root/scripts/with-display.sh" "$bin/$target" \
    "$scratch/$target/corpus" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 "${parallel[@]}" \
    -artifact_prefix="$scratch/$target/artifacts/") >"$scratch/$target/log.txt" 2>&1
  rc=$?
  set -e
  cat "$scratch/$target"/fuzz-*.log >>"$scratch/$target/log.txt" 2>/dev/null || true
  tail -n 8 "$scratch/$target/log.txt"
  crashes=$(find "$scratch/$target/artifacts" -type f | wc -l)
  echo "fuzz: $target: exit $rc, $crashes artefact(s), $((SECONDS - start)) s"
  if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    status=1
    find "$scratch/$target/artifacts" -type f -printf 'fuzz: artefact %p\n'
    grep -m1 -B2 -A30 "ERROR\|invariant violated\|runtime error" "$scratch/$target/log.txt" || true
  fi
done
exit "$status"
